// The release tool measures the ready screen's version line as the launcher's window does: the
// same widths, drawn in a real (offscreen) window with the built-in font.
#include <gtest/gtest.h>

#include <string>

#include "gfx/window.hpp"
#include "release/version_text.hpp"

namespace {

TEST(VersionWidth, ToolAndWindowMeasureTheSame) {
  launcher::gfx::WindowSettings settings;
  settings.title = "version width";
  auto window = launcher::gfx::Window::open(settings);
  ASSERT_TRUE(window.has_value()) << window.error();
  std::string longest = "1";
  while (*release::version_line_width(longest + "0") <= release::version_line_room()) {
    longest += "0";
  }
  const std::string versions[] = {
      "0.1.6", "1.0.0-beta.12+build.3456", "Ünïcödé ß", "\xe7\x89\x88本", longest, longest + "0"};
  window->run([&](launcher::gfx::Window& win) {
    // The design size at one pixel per unit: a design unit is a window unit here.
    EXPECT_FLOAT_EQ(win.display_scale(), 1.0f);
    for (const std::string& version : versions) {
      const float drawn = win.canvas().text(std::nullopt, 16, {91, 345}, {255, 255, 255},
                                            "Up to date   /   v" + version);
      EXPECT_FLOAT_EQ(*release::version_line_width(version), drawn) << version;
    }
    return false;
  });
}

}  // namespace
