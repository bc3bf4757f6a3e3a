// The ready screen's version line measured with FreeType over the launcher's built-in font, the
// way the window facility measures it (SDL_ttf over the same FreeType): hinted advances at the
// pixel size, rounded up to whole pixels, no kerning. The window facility needs a window to
// measure, which a release tool has none of.
#include "version_text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace release {
namespace detail {
extern const std::span<const std::uint8_t> default_font;
}

namespace {

// The ready screen's version line: its fixed text, its size and where it starts, and the right
// edge of the panel it must stay in (that of the PLAY button and the form fields).
constexpr std::string_view LINE_PREFIX = "Up to date   /   v";
constexpr int LINE_SIZE = 16;
constexpr float LINE_LEFT = 91;
constexpr float PANEL_RIGHT = 410;

struct FreeLibrary {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FreeFace {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// Code points of valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF); nothing otherwise.
std::optional<std::u32string> code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      length = 1, c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (byte(i + k) & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out.push_back(c);
    i += length;
  }
  return out;
}

// C0 and C1 controls and DEL: drawn as boxes or not at all, and a line feed breaks no line there.
bool control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

float version_line_room() {
  return PANEL_RIGHT - LINE_LEFT;
}

std::expected<float, std::string> version_line_width(std::string_view version) {
  const auto text = code_points(std::string(LINE_PREFIX).append(version));
  if (!text) return std::unexpected("the version is not UTF-8 text");
  FT_Library raw_library = nullptr;
  if (FT_Init_FreeType(&raw_library) != 0) return std::unexpected("cannot start FreeType");
  const std::unique_ptr<FT_LibraryRec_, FreeLibrary> library(raw_library);
  FT_Face raw_face = nullptr;
  if (FT_New_Memory_Face(library.get(), detail::default_font.data(),
                         static_cast<FT_Long>(detail::default_font.size()), 0, &raw_face) != 0) {
    return std::unexpected("cannot read the built-in font");
  }
  const std::unique_ptr<FT_FaceRec_, FreeFace> face(raw_face);
  // 72 dots per inch: a point is a pixel, as SDL_ttf opens fonts.
  if (FT_Set_Char_Size(face.get(), 0, LINE_SIZE * 64, 0, 0) != 0) {
    return std::unexpected("cannot size the built-in font");
  }
  long width = 0;  // whole pixels, at one pixel per design unit
  for (const char32_t c : *text) {
    // A character the font lacks advances by its missing-glyph box (glyph 0), as drawn.
    const FT_UInt glyph = FT_Get_Char_Index(face.get(), c);
    if (FT_Load_Glyph(face.get(), glyph, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) != 0) continue;
    width += (face->glyph->metrics.horiAdvance + 63) / 64;
  }
  return static_cast<float>(width);
}

std::optional<std::string> version_problem(std::string_view version) {
  if (version.empty()) return "must not be empty";
  const auto text = code_points(version);
  if (!text) return "must be UTF-8 text";
  for (const char32_t c : *text) {
    if (control(c)) return "must not hold control characters (a line feed, a tab, ...)";
  }
  const auto width = version_line_width(version);
  if (!width) return width.error();
  if (*width > version_line_room()) {
    return "must fit the ready screen: its line would be " +
           std::to_string(static_cast<int>(*width)) + " units wide, the room is " +
           std::to_string(static_cast<int>(version_line_room()));
  }
  return std::nullopt;
}

}  // namespace release
