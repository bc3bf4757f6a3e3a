// Art: the backdrop and the two typefaces every screen label is drawn in, loaded once.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "gfx/canvas.hpp"
#include "gfx/font.hpp"
#include "gfx/loader.hpp"
#include "gfx/texture.hpp"

namespace launcher::screen {

// Where macOS keeps "Arial.ttf" and "Arial Bold.ttf".
inline constexpr std::string_view FONT_FOLDER = "/System/Library/Fonts/Supplemental";

// The folder the fonts are read from on the platform named by `platform` (a platform text such as
// "macos-arm64"): FONT_FOLDER on macOS; none elsewhere, where the built-in font (metric-compatible
// with Arial) draws every text.
std::optional<std::filesystem::path> system_font_folder(std::string_view platform);

// Text sizes (design units) whose glyphs are rasterised when a font loads.
inline constexpr int ART_WARM_SIZES[] = {13, 14, 15, 16, 18, 20, 22, 28};

// Pixel sizes at which the built-in font's glyphs are rasterised before the first form frame, at
// a display scale.
std::vector<int> warm_up_sizes(float display_scale);

struct Art {
  gfx::Texture backdrop;
  std::optional<gfx::Font> regular;  // absent: the built-in default font
  std::optional<gfx::Font> bold;

  // Decodes the built-in backdrop and loads both fonts from the platform's system_font_folder,
  // warming their glyphs at the loader's display scale. A missing, unreadable or invalid font
  // file leaves its field absent, as does a platform without a font folder. A backdrop that does
  // not decode is a broken build: the program stops with the decoder's error text.
  static Art load(gfx::Loader& loader);
  static Art load(gfx::Loader& loader, const std::optional<std::filesystem::path>& font_folder);

  // One gold button in `rect`; `hot` selects the lighter face. "PLAY" gets its triangle.
  void button(gfx::Canvas& canvas, gfx::Rect rect, bool hot, std::string_view label) const;
};

// One font from `folder` / `file_name`, warmed; none when missing, unreadable or not a font.
std::optional<gfx::Font> load_font(gfx::Loader& loader, const std::filesystem::path& folder,
                                   std::string_view file_name);

}  // namespace launcher::screen
