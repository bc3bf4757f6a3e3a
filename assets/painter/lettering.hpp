// Lettering for the backdrop: coverage masks of text set in a TrueType face through FreeType.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "raster.hpp"

namespace paint {

class Face {
 public:
  // The face in the font file, or none when it cannot be opened.
  static std::optional<Face> open(const std::string& path);
  Face(Face&&) noexcept;
  Face& operator=(Face&&) noexcept;
  ~Face();

  // Advance width of the text at `size` pixels, with `tracking` pixels between letters.
  double width(std::string_view text, double size, double tracking) const;
  // Coverage of the text whose baseline starts at (x, baseline), positioned to 1/64 pixel.
  Mask mask(std::string_view text, double size, double tracking, double x, double baseline,
            int canvas_w, int canvas_h) const;

 private:
  struct State;
  explicit Face(std::unique_ptr<State> s);
  std::unique_ptr<State> state_;
};

}  // namespace paint
