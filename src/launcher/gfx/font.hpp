// A TrueType font loaded into the window facility, with its glyph cache per pixel size.
#pragma once

#include <memory>

namespace launcher::gfx {

namespace detail {
struct FontData;
}

// Handle; copies share one font; the font and its glyph textures live
// until the last handle is gone (and may outlive the Window object safely). A default-constructed
// Font is empty and draws like the built-in default font.
class Font {
 public:
  Font() = default;
  explicit Font(std::shared_ptr<detail::FontData> data) : data_(std::move(data)) {}

  bool empty() const { return data_ == nullptr; }
  detail::FontData* data() const { return data_.get(); }

 private:
  std::shared_ptr<detail::FontData> data_;
};

}  // namespace launcher::gfx
