// Writing the painter's results: 8-bit PNG files and raw RGBA bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster.hpp"

namespace paint {

// Float colours to 8 bits; `dither` adds an ordered dither of that many steps against banding.
// Colours are taken straight (divided by alpha). Returns RGB or RGBA bytes, rows top to bottom.
std::vector<std::uint8_t> to_bytes(const Image& img, bool with_alpha, float dither);

// A PNG of 8-bit RGB (channels 3, colour type 2) or RGBA (channels 4), not interlaced, at the
// highest compression. Returns false when the file cannot be written.
bool write_png(const std::string& path, int w, int h, int channels,
               const std::vector<std::uint8_t>& bytes);

bool write_raw(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace paint
