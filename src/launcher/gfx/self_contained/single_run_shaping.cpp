// The HarfBuzz entry points that Debian's static SDL2_ttf calls, for the self-contained launcher.
// Debian ships HarfBuzz only as a shared library bound to the shared FreeType, so linking it would
// put a second FreeType into the process. The launcher draws text glyph by glyph: SDL_ttf shapes
// one character at a time, and for one character shaping is the font's character map and the
// glyph's advance. That is what these functions give, with HarfBuzz's conventions (26.6 fixed-point
// advances from FT_Get_Advance, default-ignorable characters as a zero-width space glyph), so the
// glyphs come out as with the real library. Lacks: pair kerning, ligatures, complex scripts.
#include <hb-ft.h>
#include <hb.h>
#include FT_ADVANCES_H

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct StandInFont {
  FT_Face face;
  int load_flags;
  hb_destroy_func_t destroy;  // called on the face when the font goes, as HarfBuzz does
};

struct Glyphs {
  std::vector<std::uint32_t> characters;
  std::vector<hb_glyph_info_t> infos;
  std::vector<hb_glyph_position_t> positions;
};

StandInFont* font_of(hb_font_t* font) {
  return reinterpret_cast<StandInFont*>(font);
}
Glyphs* glyphs_of(hb_buffer_t* buffer) {
  return reinterpret_cast<Glyphs*>(buffer);
}

bool default_ignorable(std::uint32_t c) {
  return c == 0x00AD || c == 0x034F || (c >= 0x180B && c <= 0x180F) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF;
}

// One UTF-8 sequence at `text`, or U+FFFD for a malformed one; advances `text`.
std::uint32_t next_character(const unsigned char*& text, const unsigned char* end) {
  const unsigned char lead = *text++;
  if (lead < 0x80) return lead;
  int extra = 0;
  std::uint32_t c = 0;
  std::uint32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, c = lead & 0x07, minimum = 0x10000;
  } else {
    return 0xFFFD;
  }
  for (int i = 0; i < extra; ++i) {
    if (text == end || (*text & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (*text++ & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  return c;
}

}  // namespace

extern "C" {

hb_font_t* hb_ft_font_create(FT_Face face, hb_destroy_func_t destroy) {
  auto* font = new (std::nothrow) StandInFont{face, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING, destroy};
  return reinterpret_cast<hb_font_t*>(font);
}

void hb_ft_font_set_load_flags(hb_font_t* font, int load_flags) {
  if (font != nullptr) font_of(font)->load_flags = load_flags;
}

// Sizes are read from the face at every shaping, so a size change needs nothing here.
void hb_ft_font_changed(hb_font_t*) {}

void hb_font_destroy(hb_font_t* font) {
  if (font == nullptr) return;
  if (font_of(font)->destroy != nullptr) font_of(font)->destroy(font_of(font)->face);
  delete font_of(font);
}

hb_buffer_t* hb_buffer_create() {
  return reinterpret_cast<hb_buffer_t*>(new (std::nothrow) Glyphs);
}

void hb_buffer_destroy(hb_buffer_t* buffer) {
  delete glyphs_of(buffer);
}

// One direction and script: left to right, as every text of the launcher.
void hb_buffer_set_direction(hb_buffer_t*, hb_direction_t) {}
void hb_buffer_set_script(hb_buffer_t*, hb_script_t) {}

void hb_buffer_add_utf8(hb_buffer_t* buffer, const char* text, int text_length,
                        unsigned int item_offset, int item_length) {
  if (buffer == nullptr || text == nullptr) return;
  const std::size_t length =
      text_length < 0 ? std::strlen(text) : static_cast<std::size_t>(text_length);
  const auto* at = reinterpret_cast<const unsigned char*>(text) + item_offset;
  const auto* end =
      item_length < 0 ? reinterpret_cast<const unsigned char*>(text) + length : at + item_length;
  while (at < end) glyphs_of(buffer)->characters.push_back(next_character(at, end));
}

void hb_shape(hb_font_t* font, hb_buffer_t* buffer, const hb_feature_t*, unsigned int) {
  if (font == nullptr || buffer == nullptr) return;
  const FT_Face face = font_of(font)->face;
  Glyphs& glyphs = *glyphs_of(buffer);
  glyphs.infos.assign(glyphs.characters.size(), hb_glyph_info_t{});
  glyphs.positions.assign(glyphs.characters.size(), hb_glyph_position_t{});
  for (std::size_t i = 0; i < glyphs.characters.size(); ++i) {
    const std::uint32_t c = glyphs.characters[i];
    const bool hidden = default_ignorable(c);
    FT_UInt glyph = FT_Get_Char_Index(face, hidden ? 0x20 : c);
    if (glyph == 0 && face->charmap != nullptr &&
        face->charmap->encoding == FT_ENCODING_MS_SYMBOL && c <= 0xFF) {
      glyph = FT_Get_Char_Index(face, 0xF000 + c);
    }
    glyphs.infos[i].codepoint = glyph;
    glyphs.infos[i].cluster = static_cast<std::uint32_t>(i);
    FT_Fixed advance = 0;
    if (!hidden && FT_Get_Advance(face, glyph, font_of(font)->load_flags, &advance) == 0) {
      // 16.16 to 26.6, rounded.
      glyphs.positions[i].x_advance = static_cast<hb_position_t>((advance + (1 << 9)) >> 10);
    }
  }
}

hb_glyph_info_t* hb_buffer_get_glyph_infos(hb_buffer_t* buffer, unsigned int* length) {
  if (buffer == nullptr) {
    if (length != nullptr) *length = 0;
    return nullptr;
  }
  if (length != nullptr) *length = static_cast<unsigned int>(glyphs_of(buffer)->infos.size());
  return glyphs_of(buffer)->infos.data();
}

hb_glyph_position_t* hb_buffer_get_glyph_positions(hb_buffer_t* buffer, unsigned int* length) {
  if (buffer == nullptr) {
    if (length != nullptr) *length = 0;
    return nullptr;
  }
  if (length != nullptr) *length = static_cast<unsigned int>(glyphs_of(buffer)->positions.size());
  return glyphs_of(buffer)->positions.data();
}

void hb_version(unsigned int* major, unsigned int* minor, unsigned int* micro) {
  *major = 0, *minor = 0, *micro = 0;
}

}  // extern "C"
