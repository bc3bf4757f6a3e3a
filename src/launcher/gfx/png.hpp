// PNG decoding and encoding through libpng alone: the launcher reads and writes no other image
// format, so it carries no other image decoder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace launcher::gfx::detail {

// 8-bit straight RGBA, rows top to bottom, no padding.
struct RgbaPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Any PNG (every colour type and bit depth) as RGBA; the error is libpng's own text.
std::expected<RgbaPixels, std::string> decode_png(std::span<const std::uint8_t> encoded);

// An 8-bit RGB picture, rows top to bottom, written as a PNG file.
std::expected<void, std::string> write_png(const std::filesystem::path& path, int width, int height,
                                           std::span<const std::uint8_t> rgb);

}  // namespace launcher::gfx::detail
