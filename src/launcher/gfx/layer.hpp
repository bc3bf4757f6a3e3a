// A picture of the whole window kept between frames, for the parts of a frame that seldom change:
// drawn once, then shown under the moving parts each frame.
#pragma once

#include <cstdint>
#include <memory>

namespace launcher::gfx {

namespace detail {
struct TextureData;
}

// Handle; empty until a canvas first draws into it. Copies share one picture, which lives until
// the last handle is gone (and may outlive the Window object safely).
class Layer {
 public:
  Layer() = default;
  Layer(std::shared_ptr<detail::TextureData> data, std::uint64_t generation)
      : data_(std::move(data)), generation_(generation) {}

  bool empty() const { return data_ == nullptr; }
  detail::TextureData* data() const { return data_.get(); }
  // Which set of the renderer's render targets it belongs to; a renderer that loses its targets
  // starts a new one, and older layers hold nothing.
  std::uint64_t generation() const { return generation_; }

 private:
  std::shared_ptr<detail::TextureData> data_;
  std::uint64_t generation_ = 0;
};

}  // namespace launcher::gfx
