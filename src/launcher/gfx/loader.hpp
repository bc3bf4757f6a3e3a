// Loader: what loading art needs from the window facility (pictures and fonts made ready for its
// renderer, glyphs warmed at its display scale), so that the screens load art without a window.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/font.hpp"
#include "gfx/texture.hpp"

namespace launcher::gfx {

// The characters a glyph cache is warmed with: every code point from 0 to 254.
std::u32string ascii_characters();

// Pixel size for a text size at a display scale: multiplied, rounded up, capped at 65535.
int scaled_pixel_size(float size, float scale);

class Loader {
 public:
  // Drawable pixels per window unit.
  virtual float display_scale() const = 0;
  // Decodes an encoded picture (format detected from the bytes) into an RGBA texture.
  virtual std::expected<Texture, std::string> load_texture(
      std::span<const std::uint8_t> encoded) = 0;
  // Parses TrueType bytes; none when they are not a font. The font keeps its bytes, because
  // sizes that were not warmed are rasterised on first use.
  virtual std::optional<Font> load_font(std::vector<std::uint8_t> bytes) = 0;
  // Rasterises a font's glyphs for `characters` at these pixel sizes (empty font: the default).
  virtual void warm(const Font& font, std::span<const int> pixel_sizes,
                    std::u32string_view characters) = 0;

 protected:
  Loader() = default;
  Loader(const Loader&) = default;
  Loader& operator=(const Loader&) = default;
  ~Loader() = default;
};

}  // namespace launcher::gfx
