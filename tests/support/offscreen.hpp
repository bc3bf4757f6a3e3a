// Real frames rendered with SDL's offscreen driver (no X server): one window per render, a font
// folder in a temporary directory, and pixel look-ups on the frame read back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "gfx/window.hpp"
#include "support/temp_folder.hpp"

namespace launcher::screen::testing {

inline gfx::Colour pixel(const gfx::Image& image, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 3;
  return gfx::Colour{image.rgb[i], image.rgb[i + 1], image.rgb[i + 2], 255};
}

inline bool close_to(gfx::Colour a, gfx::Colour b, int tolerance = 2) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

inline std::string describe(gfx::Colour c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// Pixels in [x0, x1) x [y0, y1) within `tolerance` of `colour`.
inline int count_close(const gfx::Image& image, int x0, int y0, int x1, int y1, gfx::Colour colour,
                       int tolerance = 2) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) n += close_to(pixel(image, x, y), colour, tolerance) ? 1 : 0;
  }
  return n;
}

class OffscreenTest : public ::testing::Test {
 protected:
  static constexpr const char* LIBERATION = "/usr/share/fonts/truetype/liberation2";

  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    fonts_ = temp_.path() / "fonts";
    no_fonts_ = temp_.path() / "no-fonts";
    std::filesystem::create_directories(fonts_);
    std::filesystem::create_directories(no_fonts_);
    // Liberation Sans is metric-compatible with the fonts the launcher looks for.
    std::filesystem::copy_file(std::filesystem::path(LIBERATION) / "LiberationSans-Regular.ttf",
                               fonts_ / "Arial.ttf");
    std::filesystem::copy_file(std::filesystem::path(LIBERATION) / "LiberationSans-Bold.ttf",
                               fonts_ / "Arial Bold.ttf");
  }

  // Opens a window, runs `paint` for `frames` frames, and returns the last frame read back. With
  // QUILLMERE_TEST_PICTURES set, the frame is also saved there as `name`.png for a look.
  gfx::Image render(int w, int h, const std::function<void(gfx::Window&, int)>& paint,
                    const std::string& name, int frames = 1) {
    gfx::WindowSettings settings;
    settings.title = "test";
    settings.width = w;
    settings.height = h;
    auto window = gfx::Window::open(settings);
    EXPECT_TRUE(window.has_value()) << (window ? "" : window.error());
    if (!window) return {};
    gfx::Image image;
    int frame = 0;
    window->run([&](gfx::Window& win) {
      paint(win, frame);
      if (++frame < frames) return true;
      auto read = win.read_frame();
      EXPECT_TRUE(read.has_value());
      if (read) image = std::move(*read);
      if (const char* folder = std::getenv("QUILLMERE_TEST_PICTURES")) {
        auto saved = win.save_png(std::filesystem::path(folder) / (name + ".png"));
        EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error());
      }
      return false;
    });
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    return image;
  }

  quillmere::test::TempFolder temp_{"quillmere-gfx"};
  std::filesystem::path fonts_, no_fonts_;
};

}  // namespace launcher::screen::testing
