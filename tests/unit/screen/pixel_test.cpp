// Real frames of every screen: key colours at known points, letterbox bands, fonts absent and
// present, and the glyph cache staying still in steady frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "screen/art.hpp"
#include "screen/draw.hpp"
#include "screen/palette.hpp"
#include "screen/studio.hpp"
#include "support/offscreen.hpp"

namespace launcher::screen {
namespace {

using gfx::Colour;
using gfx::Image;
using testing::close_to;
using testing::count_close;
using testing::describe;
using testing::OffscreenTest;
using testing::pixel;
using namespace palette;

// A time at which the caret is hidden (sin(5t) < 0), so field interiors are plain.
constexpr float NO_CARET = 0.8f;

gfx::Vec2 margin_of(const gfx::Window& w) {
  const float scale = std::min(w.width() / 1000, w.height() / 600);
  return {(w.width() / scale - 1000) / 2, (w.height() / scale - 600) / 2};
}

class PixelTest : public OffscreenTest {
 protected:
  // Draws `in` with the art loaded from `folder` (the test fonts unless told otherwise).
  Image screen(const DrawInputs& in, const std::string& name, int w = 1000, int h = 600,
               const std::filesystem::path* folder = nullptr, float t = NO_CARET) {
    return render(
        w, h,
        [&](gfx::Window& win, int) {
          const Art art = Art::load(win, folder ? *folder : fonts_);
          DrawInputs fitted = in;
          fitted.margin = margin_of(win);
          draw(win.canvas(), art, fitted, t);
        },
        name);
  }

  static void expect_at(const Image& image, int x, int y, Colour colour, int tolerance = 2) {
    EXPECT_TRUE(close_to(pixel(image, x, y), colour, tolerance))
        << "at (" << x << ", " << y << "): " << describe(pixel(image, x, y)) << " expected "
        << describe(colour);
  }
};

TEST_F(PixelTest, SignInFormKeyColours) {
  DrawInputs in;
  in.focus = Control::Username;
  const Image image = screen(in, "sign-in");
  ASSERT_FALSE(image.rgb.empty());
  expect_at(image, 300, 285, FIELD_FOCUSED);  // Username box, focused
  expect_at(image, 71, 285, GOLD);            // its 3-unit Gold outline
  expect_at(image, 300, 370, FIELD);          // Password box
  expect_at(image, 70, 370, FIELD_BORDER);    // its 2-unit border
  expect_at(image, 78, 414, INK);             // "Remember me" unticked
  expect_at(image, 70, 414, GOLD);            // box outline, row idle
  expect_at(image, 75, 460, GOLD);            // Login face
  expect_at(image, 150, 509, BRONZE);         // Login shadow band
  expect_at(image, 255, 460, SECONDARY);      // Register fill
  expect_at(image, 248, 470, GOLD);           // Register outline
  expect_at(image, 516, 264, GOLD, 6);        // first star's centre
  // Texts are drawn: Cream in the "Username" label, Mist in the hint and the footer.
  EXPECT_GT(count_close(image, 70, 240, 160, 256, CREAM, 8), 20);
  EXPECT_GT(count_close(image, 70, 430, 280, 446, MIST, 8), 20);
  EXPECT_GT(count_close(image, 70, 556, 230, 572, MIST, 8), 20);
  EXPECT_GT(count_close(image, 756, 556, 930, 572, MIST, 8), 20);
}

TEST_F(PixelTest, CreateAccountFormWithMessageAndTickedBox) {
  DrawInputs in;
  in.registering = true;
  in.focus = Control::Secondary;  // Back
  in.remember = true;
  in.password_len = 8;
  in.message = "Username taken. Choose another or log in.";
  const Image image = screen(in, "register");
  expect_at(image, 300, 414, FIELD);                            // Confirm password box
  expect_at(image, 75, 495, GOLD);                              // Create account face
  expect_at(image, 300, 495, SECONDARY_HOT);                    // Back, focused
  expect_at(image, 291, 495, GOLD);                             // Back outline
  expect_at(image, 72, 446, GOLD);                              // ticked box fill, row idle
  EXPECT_GT(count_close(image, 70, 444, 86, 460, INK, 30), 4);  // the tick
  EXPECT_GT(count_close(image, 70, 466, 400, 483, SALMON, 8), 20);
  EXPECT_EQ(count_close(image, 70, 466, 400, 483, MIST, 8), 0);  // the hint is replaced
}

TEST_F(PixelTest, ReadyScreenKeyColoursAndHotPlay) {
  DrawInputs in;
  in.ready = ReadyLine{"pobbin", "0.1.6"};
  in.progress = Progress{"Downloading game", 0.5f};
  const Image image = screen(in, "ready");
  expect_at(image, 80, 385, GOLD);                             // PLAY face
  expect_at(image, 200, 456, BRONZE);                          // shadow band
  expect_at(image, 190, 416, INK);                             // PLAY triangle
  expect_at(image, 76, 339, MINT, 4);                          // status dot
  EXPECT_EQ(count_close(image, 70, 345, 410, 353, TRACK), 0);  // no progress bar
  EXPECT_GT(count_close(image, 90, 330, 240, 350, MINT_LIGHT, 8), 20);
  EXPECT_GT(count_close(image, 200, 485, 280, 506, MIST, 8), 20);  // "Log out" at rest
  EXPECT_EQ(count_close(image, 756, 556, 930, 572, MIST, 8), 0);   // no second footer text

  in.mouse = {100, 400};
  const Image hot = screen(in, "ready-hot");
  expect_at(hot, 80, 385, GOLD_LIGHT);
}

TEST_F(PixelTest, ProgressScreenBarAndPercentage) {
  DrawInputs in;
  in.progress = Progress{"Downloading game", 0.64f};
  const Image image = screen(in, "updating");
  expect_at(image, 100, 349, GOLD);  // fill up to 70 + 217.6
  expect_at(image, 286, 349, GOLD);
  expect_at(image, 289, 349, TRACK);  // the rest of the track
  expect_at(image, 408, 349, TRACK);
  EXPECT_GT(count_close(image, 70, 370, 110, 390, GOLD, 8), 15);   // "64%"
  EXPECT_GT(count_close(image, 70, 298, 260, 322, CREAM, 8), 30);  // the label
  EXPECT_EQ(count_close(image, 70, 440, 410, 520, GOLD), 0);       // no buttons
}

TEST_F(PixelTest, SplashStillAndFade) {
  const auto splash = [&](int w, int h, float t, const std::string& name) {
    return render(
        w, h, [&](gfx::Window& win, int) { studio(win.canvas(), win.width(), win.height(), t); },
        name);
  };
  const Image still = splash(1000, 600, 1.22f, "ferrow");
  expect_at(still, 228, 226, Colour{255, 243, 212});  // F, top left block
  expect_at(still, 100, 100, NIGHT);
  expect_at(still, 751, 196, GOLD, 6);                               // the comet's head
  EXPECT_GT(count_close(still, 230, 360, 600, 395, GOLD, 12), 100);  // the trail

  const Image start = splash(1000, 600, 0, "ferrow-start");
  EXPECT_EQ(count_close(start, 0, 0, 1000, 600, NIGHT), 1000 * 600);

  const Image faded = splash(1000, 600, 2.1f, "ferrow-faded");
  EXPECT_EQ(count_close(faded, 0, 0, 1000, 600, Colour{8, 27, 42}), 1000 * 600);

  // A wide window: the word stays centred, the fade covers the bands too.
  const Image wide = splash(1400, 600, 1.22f, "ferrow-wide");
  expect_at(wide, 428, 226, Colour{255, 243, 212});
  EXPECT_EQ(count_close(wide, 0, 0, 200, 600, NIGHT), 200 * 600);
  const Image wide_faded = splash(1400, 600, 2.5f, "ferrow-wide-faded");
  EXPECT_EQ(count_close(wide_faded, 0, 0, 1400, 600, Colour{8, 27, 42}), 1400 * 600);
}

TEST_F(PixelTest, LetterboxBandsForWideAndTallWindows) {
  DrawInputs in;
  const Image wide = screen(in, "letterbox-wide", 1400, 600);
  // 200 window units of Night on each side, the design space between.
  EXPECT_EQ(count_close(wide, 0, 0, 200, 600, NIGHT), 200 * 600);
  EXPECT_EQ(count_close(wide, 1200, 0, 1400, 600, NIGHT), 200 * 600);
  expect_at(wide, 275, 460, GOLD);  // Login face moved right by the margin
  EXPECT_LT(count_close(wide, 200, 0, 1200, 600, NIGHT), 1000 * 600 / 2);

  const Image tall = screen(in, "letterbox-tall", 1000, 900);
  EXPECT_EQ(count_close(tall, 0, 0, 1000, 150, NIGHT), 1000 * 150);
  EXPECT_EQ(count_close(tall, 0, 750, 1000, 900, NIGHT), 1000 * 150);
  expect_at(tall, 75, 610, GOLD);

  // Twice the size: scaled uniformly, the Login face at twice the coordinates.
  const Image big = screen(in, "sign-in-2x", 2000, 1200);
  expect_at(big, 150, 920, GOLD);
  expect_at(big, 600, 740, FIELD);
}

TEST_F(PixelTest, FontsAbsentStillDrawEveryTextWithTheBuiltInFont) {
  DrawInputs in;
  in.message = "Check your username and password.";
  const Image present = screen(in, "fonts-present");
  const Image absent = screen(in, "fonts-absent", 1000, 600, &no_fonts_);
  // Bold texts fall back to the regular built-in font: the "Username" label changes...
  int differing = 0;
  for (int y = 240; y < 256; ++y) {
    for (int x = 70; x < 160; ++x) differing += pixel(present, x, y) == pixel(absent, x, y) ? 0 : 1;
  }
  EXPECT_GT(differing, 20);
  // ...but is still drawn, and so is the bold message line.
  EXPECT_GT(count_close(absent, 70, 240, 160, 256, CREAM, 8), 20);
  EXPECT_GT(count_close(absent, 70, 430, 330, 446, SALMON, 8), 20);
  // The built-in font is the same face as the test's regular font: the footer is identical.
  for (int y = 556; y < 572; ++y) {
    for (int x = 70; x < 230; ++x) ASSERT_EQ(pixel(present, x, y), pixel(absent, x, y));
  }
}

// The horizontal and vertical extent of pixels close to `colour` within a region.
struct Extent {
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};
Extent extent_of(const Image& image, int x0, int y0, int x1, int y1, Colour colour, int tolerance) {
  Extent e;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (!close_to(pixel(image, x, y), colour, tolerance)) continue;
      e.left = std::min(e.left, x);
      e.right = std::max(e.right, x);
      e.top = std::min(e.top, y);
      e.bottom = std::max(e.bottom, y);
    }
  }
  return e;
}

TEST_F(PixelTest, TextSitsOnItsBaselineAndCentredTextStaysCentredWithEitherFont) {
  DrawInputs in;
  in.ready = ReadyLine{"pobbin", "0.1.6"};
  for (const bool fonts : {true, false}) {
    const Image image = screen(in, fonts ? "baseline-fonts" : "baseline-no-fonts", 1000, 600,
                               fonts ? nullptr : &no_fonts_);
    // "SIGNED IN AS" (capitals, no descenders) stands on y = 265.
    const Extent label = extent_of(image, 60, 245, 260, 275, GOLD, 40);
    EXPECT_NEAR(label.left, 70, 1) << fonts;  // the S's own side bearing
    EXPECT_NEAR(label.bottom, 264, 1) << fonts;
    // "Log out" is centred on x = 240 with the font it is drawn in.
    const Extent log_out = extent_of(image, 160, 480, 320, 510, MIST, 40);
    EXPECT_NEAR((log_out.left + log_out.right + 1) / 2.0, 240, 2) << fonts;
  }
}

class ArtLoadTest : public OffscreenTest {
 protected:
  // Art::load with `folder`, and what it found.
  std::pair<bool, bool> fonts_in(const std::filesystem::path& folder) {
    std::pair<bool, bool> found;
    render(
        64, 64,
        [&](gfx::Window& win, int) {
          const Art art = Art::load(win, folder);
          EXPECT_FALSE(art.backdrop.empty());
          EXPECT_EQ(art.backdrop.width(), 2000);
          EXPECT_EQ(art.backdrop.height(), 1200);
          found = {art.regular.has_value(), art.bold.has_value()};
        },
        "art");
    return found;
  }
  void write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

TEST_F(ArtLoadTest, EachFontIsPresentOrAbsentOnItsOwn) {
  EXPECT_EQ(fonts_in(fonts_), std::make_pair(true, true));
  EXPECT_EQ(fonts_in(no_fonts_), std::make_pair(false, false));
  EXPECT_EQ(fonts_in(temp_.path() / "missing-folder"), std::make_pair(false, false));

  std::filesystem::remove(fonts_ / "Arial Bold.ttf");
  EXPECT_EQ(fonts_in(fonts_), std::make_pair(true, false));

  // Files with the right names that are empty, not a font, or a folder count as missing.
  write(fonts_ / "Arial Bold.ttf", "");
  EXPECT_EQ(fonts_in(fonts_), std::make_pair(true, false));
  write(fonts_ / "Arial Bold.ttf", "\x00\x01\x00\x00 this is not a font at all, only text");
  EXPECT_EQ(fonts_in(fonts_), std::make_pair(true, false));
  std::filesystem::remove(fonts_ / "Arial.ttf");
  std::filesystem::create_directory(fonts_ / "Arial.ttf");
  EXPECT_EQ(fonts_in(fonts_), std::make_pair(false, false));
}

TEST_F(ArtLoadTest, WarmedGlyphsLeaveSteadyFramesWithoutUploads) {
  render(
      1000, 600,
      [&](gfx::Window& win, int) {
        const std::size_t before = win.glyph_uploads();
        const Art art = Art::load(win, fonts_);
        // Both fonts at eight sizes, most of the 255 characters each.
        EXPECT_GT(win.glyph_uploads() - before, 2u * 8 * 180);
        EXPECT_LE(win.glyph_uploads() - before, 2u * 8 * 255);

        const std::size_t warmed = win.glyph_uploads();
        DrawInputs in;
        in.username = "Pobbin_42";
        in.password_len = 9;
        in.message = "Too many attempts. Wait a minute.";
        draw(win.canvas(), art, in, 0.1f);
        in.registering = true;
        draw(win.canvas(), art, in, 0.1f);
        in.ready = ReadyLine{"Pobbin_42", "0.1.6"};
        draw(win.canvas(), art, in, 0.1f);
        in.ready.reset();
        in.progress = Progress{"Verifying game files", 0.375f};
        draw(win.canvas(), art, in, 0.1f);
        EXPECT_EQ(win.glyph_uploads(), warmed);
        // What a text call reports as its width is what measuring gives.
        for (const auto* font : {&art.regular, &art.bold}) {
          const float drawn = win.canvas().text(*font, 18, {0, 0}, CREAM, "Create account");
          EXPECT_FLOAT_EQ(drawn, win.canvas().measure(*font, 18, "Create account"));
          EXPECT_GT(drawn, 100);
        }
      },
      "warm");
}

TEST_F(ArtLoadTest, WithoutFontsOnlyTheFirstFrameRasterises) {
  render(
      1000, 600,
      [&](gfx::Window& win, int) {
        const Art art = Art::load(win, no_fonts_);
        win.warm_default_font(warm_up_sizes(win.display_scale()));
        DrawInputs in;
        in.username = "Pobbin_42";
        draw(win.canvas(), art, in, 0.1f);
        const std::size_t after_first = win.glyph_uploads();
        draw(win.canvas(), art, in, 0.1f);
        EXPECT_EQ(win.glyph_uploads(), after_first);
      },
      "warm-default");
}

}  // namespace
}  // namespace launcher::screen
