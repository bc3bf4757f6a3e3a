// A picture uploaded to the window facility's renderer.
#pragma once

#include <memory>

namespace launcher::gfx {

namespace detail {
struct TextureData;
}

// Handle; the texture lives until the last handle is gone (and may outlive the Window object
// safely). A default-constructed Texture is empty and draws nothing.
class Texture {
 public:
  Texture() = default;
  explicit Texture(std::shared_ptr<detail::TextureData> data) : data_(std::move(data)) {}

  bool empty() const { return data_ == nullptr; }
  detail::TextureData* data() const { return data_.get(); }
  int width() const;
  int height() const;

 private:
  std::shared_ptr<detail::TextureData> data_;
};

}  // namespace launcher::gfx
