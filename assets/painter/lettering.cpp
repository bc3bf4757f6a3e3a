// FreeType glyphs rendered unhinted with their own antialiasing; each glyph is shifted by the
// fraction of a pixel of its pen position so spacing stays exact.
#include "lettering.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace paint {

// Measures and rasterises one line of text into a coverage mask. open builds the State that owns
// the FreeType library and face, and a Face exists only if both loaded. mask calls width to size
// its window, then moves a pen by the same advance that width sums, so both agree. Every call
// changes the size and transform on the one shared FT_Face, even from const methods, so each sets
// both before loading a glyph. The face must be released before its library.
struct Face::State {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~State() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

Face::Face(std::unique_ptr<State> s) : state_(std::move(s)) {}
Face::Face(Face&&) noexcept = default;
Face& Face::operator=(Face&&) noexcept = default;
Face::~Face() = default;

std::optional<Face> Face::open(const std::string& path) {
  auto s = std::make_unique<State>();
  if (FT_Init_FreeType(&s->library) != 0) return std::nullopt;
  // On failure the State's destructor still releases the library opened just above.
  if (FT_New_Face(s->library, path.c_str(), 0, &s->face) != 0) return std::nullopt;
  return Face(std::move(s));
}

namespace {

double advance(FT_Face face, char c, double size) {
  // Sizes are in 1/64 units, and at 72 dpi a point is a pixel: 12.5 becomes 800.
  FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72);
  FT_Set_Transform(face, nullptr, nullptr);
  if (FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_NO_HINTING) != 0) return 0;
  // linearHoriAdvance is 16.16 fixed point, hence 65536 to the pixel.
  return face->glyph->linearHoriAdvance / 65536.0;
}

}  // namespace

double Face::width(std::string_view text, double size, double tracking) const {
  double w = 0;
  for (char c : text) w += advance(state_->face, c, size);
  // Tracking goes between letters only; without the empty test, empty text would get minus one
  // tracking.
  return w + tracking * (text.empty() ? 0 : static_cast<double>(text.size()) - 1);
}

Mask Face::mask(std::string_view text, double size, double tracking, double x, double baseline,
                int canvas_w, int canvas_h) const {
  const double w = width(text, size, tracking);
  const int mx0 = std::max(0, static_cast<int>(x - size));
  const int my0 = std::max(0, static_cast<int>(baseline - size * 1.3));
  const int mx1 = std::min(canvas_w, static_cast<int>(x + w + size));
  const int my1 = std::min(canvas_h, static_cast<int>(baseline + size * 0.5));
  Mask m(mx0, my0, mx1 - mx0, my1 - my0);
  FT_Face face = state_->face;
  const int base = static_cast<int>(std::lround(baseline));
  double pen = x;
  for (char c : text) {
    const double whole = std::floor(pen);
    // A pen at 10.3 gives whole 10 and a shift of 19/64.
    FT_Vector delta{static_cast<FT_Pos>(std::lround((pen - whole) * 64)), 0};
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72);
    FT_Set_Transform(face, nullptr, &delta);
    if (FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_RENDER | FT_LOAD_NO_HINTING) ==
        0) {
      const FT_Bitmap& bm = face->glyph->bitmap;
      const int left = static_cast<int>(whole) + face->glyph->bitmap_left;
      const int top = base - face->glyph->bitmap_top;
      for (unsigned row = 0; row < bm.rows; ++row) {
        for (unsigned col = 0; col < bm.width; ++col) {
          const int px = left + static_cast<int>(col) - mx0, py = top + static_cast<int>(row) - my0;
          if (px < 0 || py < 0 || px >= m.w || py >= m.h) continue;
          const float v = bm.buffer[row * bm.pitch + col] / 255.0f;
          // The maximum keeps a neighbour's empty box from erasing a glyph it overlaps.
          m.at(px, py) = std::max(m.at(px, py), v);
        }
      }
    }
    // advance reloads the shared glyph slot, so the bitmap must be used up before this.
    pen += advance(face, c, size) + tracking;
  }
  return m;
}

}  // namespace paint
