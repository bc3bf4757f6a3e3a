// The studio's name in the splash's block font: one 5 x 8 glyph per capital letter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace launcher::screen {

// Eight row numbers, top to bottom; in each, bit 4 is the leftmost of five columns and bit 0 the
// rightmost; a set bit is one block. Every glyph touches all 8 rows and all 5 columns, so the
// letters stand as full-height capitals of one width.
using Glyph = std::array<std::uint8_t, 8>;

// The studio's name as the wordmark spells it: capitals, one glyph each in WORDMARK_GLYPHS.
inline constexpr std::string_view WORDMARK_NAME = "FERROW";

inline constexpr Glyph GLYPH_F = {0b11111, 0b10000, 0b10000, 0b11110,
                                  0b10000, 0b10000, 0b10000, 0b10000};
inline constexpr Glyph GLYPH_E = {0b11111, 0b10000, 0b10000, 0b11110,
                                  0b10000, 0b10000, 0b10000, 0b11111};
inline constexpr Glyph GLYPH_R = {0b11110, 0b10001, 0b10001, 0b10001,
                                  0b11110, 0b10100, 0b10010, 0b10001};
inline constexpr Glyph GLYPH_O = {0b01110, 0b10001, 0b10001, 0b10001,
                                  0b10001, 0b10001, 0b10001, 0b01110};
inline constexpr Glyph GLYPH_W = {0b10001, 0b10001, 0b10001, 0b10001,
                                  0b10101, 0b10101, 0b10101, 0b01010};

// The glyphs of WORDMARK_NAME, letter by letter.
inline constexpr std::array<Glyph, WORDMARK_NAME.size()> WORDMARK_GLYPHS = {
    GLYPH_F, GLYPH_E, GLYPH_R, GLYPH_R, GLYPH_O, GLYPH_W};

namespace detail {
// True when the glyph has a block in every row and in every column.
constexpr bool full_height(const Glyph& g) {
  std::uint8_t columns = 0;
  for (const std::uint8_t row : g) {
    if (row == 0 || row > 0b11111) return false;
    columns = static_cast<std::uint8_t>(columns | row);
  }
  return columns == 0b11111;
}

constexpr bool all_full_height() {
  for (const Glyph& g : WORDMARK_GLYPHS) {
    if (!full_height(g)) return false;
  }
  return true;
}
}  // namespace detail

static_assert(detail::all_full_height(), "every wordmark glyph spans all 8 rows and 5 columns");

}  // namespace launcher::screen
