// Real frames of every screen: key colours at known points, letterbox bands, fonts absent and
// present, and the glyph cache staying still in steady frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "screen/art.hpp"
#include "screen/draw.hpp"
#include "screen/layout.hpp"
#include "screen/palette.hpp"
#include "screen/studio.hpp"
#include "support/offscreen.hpp"

namespace launcher::screen {
namespace {

using gfx::Colour;
using gfx::Image;
using gfx::Rect;
using testing::close_to;
using testing::count_close;
using testing::describe;
using testing::OffscreenTest;
using testing::pixel;
using namespace palette;

// A time at which the caret is hidden (sin(5t) < 0), so field interiors are plain.
constexpr float NO_CARET = 0.8f;

// Places on the screens, from the layout: a point `dx`, `dy` into a rectangle, and the box around
// a text whose baseline starts at `at`, `width` along it, `up` above and `down` below it.
gfx::Vec2 into(const Rect& r, float dx, float dy) {
  return {r.x + dx, r.y + dy};
}
Rect around(gfx::Vec2 at, float width, float up, float down) {
  return {at.x, at.y - up, width, up + down};
}
// The same place in a window where the design space is scaled by `k` and moved by `margin`.
gfx::Vec2 in_window(gfx::Vec2 p, float k, gfx::Vec2 margin = {}) {
  return {(p.x + margin.x) * k, (p.y + margin.y) * k};
}
Rect in_window(const Rect& r, float k) {
  return {r.x * k, r.y * k, r.w * k, r.h * k};
}
int count_in(const Image& image, const Rect& r, Colour colour, int tolerance = 2) {
  return count_close(image, static_cast<int>(r.x), static_cast<int>(r.y),
                     static_cast<int>(r.x + r.w), static_cast<int>(r.y + r.h), colour, tolerance);
}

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
  static void expect_at(const Image& image, gfx::Vec2 p, Colour colour, int tolerance = 2) {
    expect_at(image, static_cast<int>(p.x), static_cast<int>(p.y), colour, tolerance);
  }
};

TEST_F(PixelTest, SignInFormKeyColours) {
  DrawInputs in;
  in.focus = Control::Username;
  const Image image = screen(in, "sign-in");
  ASSERT_FALSE(image.rgb.empty());
  const Rect username = region::SIGN_IN_USERNAME, password = region::SIGN_IN_PASSWORD;
  const Rect box = layout::remember_box(false);
  const Rect login = region::SIGN_IN_PRIMARY, secondary = region::SIGN_IN_SECONDARY;
  expect_at(image, into(username, 230, 22), FIELD_FOCUSED);  // Username box, focused
  expect_at(image, into(username, 1, 22), GOLD);             // its 3-unit Gold outline
  expect_at(image, into(password, 230, 22), FIELD);          // Password box
  expect_at(image, into(password, 0, 22), FIELD_BORDER);     // its 2-unit border
  expect_at(image, into(box, 8, 7.5f), INK);                 // "Remember me" unticked
  expect_at(image, into(box, 0, 7.5f), GOLD);                // box outline, row idle
  expect_at(image, into(login, 5, 8), GOLD);                 // Login face
  expect_at(image, into(login, 80, login.h + 2), BRONZE);    // Login shadow band
  expect_at(image, into(secondary, 8, 8), SECONDARY);        // Register fill
  expect_at(image, into(secondary, 1, 18), GOLD);            // Register outline
  expect_at(image, layout::STARS[0], GOLD, 6);               // first star's centre
  // Texts are drawn: Cream in the "Username" label, Mist in the hint and the footer.
  EXPECT_GT(count_in(image, around(layout::field_label(username), 90, 15, 1), CREAM, 8), 20);
  EXPECT_GT(count_in(image, around(layout::hint(false), 210, 12, 4), MIST, 8), 20);
  EXPECT_GT(count_in(image, around(layout::FOOTER_BUILD, 160, 13, 3), MIST, 8), 20);
  EXPECT_GT(count_in(image, around(layout::FOOTER_NOTE, 174, 13, 3), MIST, 8), 20);
}

TEST_F(PixelTest, CreateAccountFormWithMessageAndTickedBox) {
  DrawInputs in;
  in.registering = true;
  in.focus = Control::Secondary;  // Back
  in.remember = true;
  in.password_len = 8;
  in.message = "Username taken. Choose another or log in.";
  const Image image = screen(in, "register");
  const Rect back = region::REGISTER_SECONDARY, box = layout::remember_box(true);
  const Rect message = around(layout::hint(true), 330, 13, 4);
  expect_at(image, into(region::REGISTER_CONFIRM, 230, 20), FIELD);  // Confirm password box
  expect_at(image, into(region::REGISTER_PRIMARY, 5, 5), GOLD);      // Create account face
  expect_at(image, into(back, 10, 5), SECONDARY_HOT);                // Back, focused
  expect_at(image, into(back, 1, 5), GOLD);                          // Back outline
  expect_at(image, into(box, 2, 2), GOLD);                           // ticked box fill, row idle
  EXPECT_GT(count_in(image, box, INK, 30), 4);                       // the tick
  EXPECT_GT(count_in(image, message, SALMON, 8), 20);
  EXPECT_EQ(count_in(image, message, MIST, 8), 0);  // the hint is replaced
}

TEST_F(PixelTest, ReadyScreenKeyColoursAndHotPlay) {
  DrawInputs in;
  in.ready = ReadyLine{"pobbin", "0.1.6"};
  in.progress = Progress{"Downloading game", 0.5f};
  const Image image = screen(in, "ready");
  const Rect play = region::PLAY, log_out = region::LOG_OUT;
  expect_at(image, into(play, 10, 7), GOLD);                       // PLAY face
  expect_at(image, into(play, 130, play.h + 2), BRONZE);           // shadow band
  expect_at(image, into(play, play.w / 2 - 50, play.h / 2), INK);  // PLAY triangle
  expect_at(image, layout::STATUS_DOT, MINT, 4);                   // status dot
  EXPECT_EQ(count_in(image, layout::PROGRESS_TRACK, TRACK), 0);    // no progress bar
  EXPECT_GT(count_in(image, around(layout::STATUS_LINE, 149, 15, 5), MINT_LIGHT, 8), 20);
  EXPECT_GT(count_in(image, {log_out.x + 32, log_out.y + 8, 80, 21}, MIST, 8), 20);  // at rest
  EXPECT_EQ(count_in(image, around(layout::FOOTER_NOTE, 174, 13, 3), MIST, 8), 0);   // no note

  in.mouse = into(play, 30, 22);
  const Image hot = screen(in, "ready-hot");
  expect_at(hot, into(play, 10, 7), GOLD_LIGHT);
}

TEST_F(PixelTest, ProgressScreenBarAndPercentage) {
  DrawInputs in;
  in.progress = Progress{"Downloading game", 0.64f};
  const Image image = screen(in, "updating");
  const Rect track = layout::PROGRESS_TRACK;
  const float end = track.w * 0.64f;  // the fill ends here
  expect_at(image, into(track, 30, 4), GOLD);
  expect_at(image, into(track, end - 2, 4), GOLD);
  expect_at(image, into(track, end + 2, 4), TRACK);  // the rest of the track
  expect_at(image, into(track, track.w - 2, 4), TRACK);
  EXPECT_GT(count_in(image, around(layout::PROGRESS_PERCENT, 40, 15, 5), GOLD, 8), 15);  // "64%"
  EXPECT_GT(count_in(image, around(layout::PROGRESS_LABEL, 190, 20, 4), CREAM, 8), 30);
  for (const Rect button : {region::SIGN_IN_PRIMARY, region::SIGN_IN_SECONDARY}) {
    EXPECT_EQ(count_in(image, button, GOLD), 0);  // no buttons
  }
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
  const gfx::Vec2 login_face = into(region::SIGN_IN_PRIMARY, 5, 8);
  expect_at(wide, in_window(login_face, 1, {200, 0}), GOLD);  // moved right by the margin
  EXPECT_LT(count_close(wide, 200, 0, 1200, 600, NIGHT), 1000 * 600 / 2);

  const Image tall = screen(in, "letterbox-tall", 1000, 900);
  EXPECT_EQ(count_close(tall, 0, 0, 1000, 150, NIGHT), 1000 * 150);
  EXPECT_EQ(count_close(tall, 0, 750, 1000, 900, NIGHT), 1000 * 150);
  expect_at(tall, in_window(login_face, 1, {0, 150}), GOLD);

  // Twice the size: scaled uniformly, the Login face at twice the coordinates.
  const Image big = screen(in, "sign-in-2x", 2000, 1200);
  expect_at(big, in_window(login_face, 2), GOLD);
  expect_at(big, in_window(into(region::SIGN_IN_PASSWORD, 230, 22), 2), FIELD);
}

TEST_F(PixelTest, FontsAbsentStillDrawEveryTextWithTheBuiltInFont) {
  DrawInputs in;
  in.message = "Check your username and password.";
  const Image present = screen(in, "fonts-present");
  const Image absent = screen(in, "fonts-absent", 1000, 600, &no_fonts_);
  // Bold texts fall back to the regular built-in font: the "Username" label changes...
  const Rect label = around(layout::field_label(region::SIGN_IN_USERNAME), 90, 15, 1);
  int differing = 0;
  for (int y = static_cast<int>(label.y); y < label.y + label.h; ++y) {
    for (int x = static_cast<int>(label.x); x < label.x + label.w; ++x) {
      differing += pixel(present, x, y) == pixel(absent, x, y) ? 0 : 1;
    }
  }
  EXPECT_GT(differing, 20);
  // ...but is still drawn, and so is the bold message line.
  EXPECT_GT(count_in(absent, label, CREAM, 8), 20);
  EXPECT_GT(count_in(absent, around(layout::hint(false), 260, 12, 4), SALMON, 8), 20);
  // The built-in font is the same face as the test's regular font: the footer is identical.
  const Rect footer = around(layout::FOOTER_BUILD, 160, 13, 3);
  for (int y = static_cast<int>(footer.y); y < footer.y + footer.h; ++y) {
    for (int x = static_cast<int>(footer.x); x < footer.x + footer.w; ++x) {
      ASSERT_EQ(pixel(present, x, y), pixel(absent, x, y));
    }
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

// The smallest box holding every pixel that is not `background`, as rows of pixels.
struct Ink {
  int width = 0, height = 0;
  std::vector<Colour> pixels;
  friend bool operator==(const Ink&, const Ink&) = default;
};
Ink ink_in(const Image& image, int x0, int y0, int x1, int y1, Colour background) {
  Extent e;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (pixel(image, x, y) == background) continue;
      e.left = std::min(e.left, x);
      e.right = std::max(e.right, x);
      e.top = std::min(e.top, y);
      e.bottom = std::max(e.bottom, y);
    }
  }
  Ink ink;
  if (e.right < 0) return ink;
  ink.width = e.right - e.left + 1;
  ink.height = e.bottom - e.top + 1;
  for (int y = e.top; y <= e.bottom; ++y) {
    for (int x = e.left; x <= e.right; ++x) ink.pixels.push_back(pixel(image, x, y));
  }
  return ink;
}

// At any layout scale a glyph is the glyph rasterised at the pixel size it is drawn at, put on
// whole pixels: the same pixels as that font drawn at that pixel size without any scaling.
// (Glyphs rasterised at one size and stretched to another lose or double rows and columns: at
// 0.7 the footer's "v1.0.6" read "v1.C.6".)
TEST_F(PixelTest, GlyphsAreAsSharpAtAnyScaleAsAtTheirOwnPixelSize) {
  const struct { int w, h; } windows[] = {{600, 360}, {700, 420}, {1300, 780}};
  const struct {
    bool bold;
    float size;
  } texts[] = {{false, 13}, {false, 18}, {true, 16}, {true, 28}};
  for (const auto& win_size : windows) {
    const float scale = static_cast<float>(win_size.w) / 1000;
    for (const auto& text : texts) {
      const int pixels = static_cast<int>(std::floor(text.size * scale + 0.5f));
      SCOPED_TRACE(std::to_string(win_size.w) + " x " + std::to_string(win_size.h) + ", " +
                   (text.bold ? "bold " : "regular ") + std::to_string(text.size) + " -> " +
                   std::to_string(pixels) + " px");
      const std::string characters = "v1.0.6AgW%";
      const Image image = render(
          win_size.w, win_size.h,
          [&](gfx::Window& win, int) {
            const Art art = Art::load(win, fonts_);
            const auto& font = text.bold ? art.bold : art.regular;
            gfx::Canvas& c = win.canvas();
            c.clear(NIGHT);
            // Each character once through the layout camera in the top half, once at its pixel
            // size in window units in the bottom half, 50 window units apart.
            for (std::size_t i = 0; i < characters.size(); ++i) {
              const std::string one = characters.substr(i, 1);
              c.set_camera(gfx::Camera::fitted(win.width(), win.height()));
              c.text(font, text.size, {(20 + 50 * static_cast<float>(i)) / scale, 60 / scale},
                     CREAM, one);
              c.reset_camera();
              c.text(font, static_cast<float>(pixels),
                     {20 + 50 * static_cast<float>(i), win.height() / 2 + 60}, CREAM, one);
            }
          },
          "glyphs-" + std::to_string(win_size.w) + (text.bold ? "-bold-" : "-regular-") +
              std::to_string(static_cast<int>(text.size)));
      ASSERT_FALSE(image.rgb.empty());
      const int half = win_size.h / 2;
      for (std::size_t i = 0; i < characters.size(); ++i) {
        const int x0 = 10 + 50 * static_cast<int>(i);
        const Ink scaled = ink_in(image, x0, 0, x0 + 50, half, NIGHT);
        const Ink own = ink_in(image, x0, half, x0 + 50, win_size.h, NIGHT);
        EXPECT_GT(own.width, 0) << characters[i];
        EXPECT_EQ(scaled.width, own.width) << characters[i];
        EXPECT_EQ(scaled.height, own.height) << characters[i];
        EXPECT_TRUE(scaled == own) << characters[i];
      }
    }
  }
}

// Every screen at the smallest window, at 0.7 and at 1.3 of the design size: the layout scales
// uniformly and every text is drawn. The pictures are kept for a look (QUILLMERE_TEST_PICTURES).
TEST_F(PixelTest, EveryScreenAtThreeWindowSizes) {
  const struct { int w, h; } windows[] = {{600, 360}, {700, 420}, {1300, 780}};
  DrawInputs sign_in;
  sign_in.username = "pobbin";
  sign_in.password_len = 8;
  sign_in.focus = Control::Password;
  DrawInputs create = sign_in;
  create.registering = true;
  create.message = "Passwords do not match.";
  DrawInputs ready;
  ready.ready = ReadyLine{"pobbin", "0.1.6"};
  DrawInputs updating;
  updating.progress = Progress{"Downloading game", 0.64f};
  const struct {
    const char* name;
    const DrawInputs* in;
    Rect text;  // design units holding a text of the screen
    Colour colour;
  } screens[] = {{"sign-in", &sign_in,
                  around(layout::field_label(region::SIGN_IN_USERNAME), 100, 15, 1), CREAM},
                 {"register", &create, around(layout::hint(true), 200, 13, 4), SALMON},
                 {"ready", &ready, around(layout::PLAYER, 120, 24, 6), CREAM},
                 {"updating", &updating, around(layout::PROGRESS_LABEL, 200, 20, 4), CREAM}};
  for (const auto& size : windows) {
    const float k = static_cast<float>(size.w) / 1000;
    const auto at = [&](float v) { return static_cast<int>(v * k); };
    for (const auto& s : screens) {
      const std::string name =
          std::string(s.name) + "-" + std::to_string(size.w) + "x" + std::to_string(size.h);
      SCOPED_TRACE(name);
      const Image image = screen(*s.in, name, size.w, size.h);
      ASSERT_FALSE(image.rgb.empty());
      const Rect& r = s.text;
      EXPECT_GT(count_close(image, at(r.x), at(r.y), at(r.x + r.w), at(r.y + r.h), s.colour, 60),
                static_cast<int>(40 * k))
          << "the screen's text";
      // The footer, the smallest text, is drawn.
      EXPECT_GT(count_in(image, in_window(around(layout::FOOTER_BUILD, 160, 14, 3), k), MIST, 60),
                static_cast<int>(15 * k));
      if (s.in == &ready) expect_at(image, in_window(into(region::PLAY, 10, 7), k), GOLD);
      if (s.in == &sign_in) {
        expect_at(image, in_window(into(region::SIGN_IN_PRIMARY, 10, 18), k), GOLD);  // Login
      }
    }
  }
}

// The frame loop draws through a Scene, which keeps the still parts in a layer: at the design
// scale its frames have exactly the pixels of draw(), on the frame that fills the layer, on the
// frames that reuse it, and after inputs change under it.
TEST_F(PixelTest, CachedSceneFramesEqualDirectFrames) {
  DrawInputs sign_in;
  sign_in.username = "pobbin";
  DrawInputs long_name = sign_in;
  long_name.username = "Pobbin_the_Younger42";
  long_name.mouse = {100, 470};  // over Login
  DrawInputs create;
  create.registering = true;
  create.focus = Control::Confirm;
  create.password_len = 9;
  create.confirm_len = 3;
  create.remember = true;
  create.message = "Passwords do not match.";
  DrawInputs on_toggle = sign_in;
  on_toggle.focus = Control::Remember;
  DrawInputs ready;
  ready.ready = ReadyLine{"pobbin", "0.1.6"};
  ready.mouse = {200, 490};  // over "Log out"
  DrawInputs updating;
  updating.progress = Progress{"Downloading game", 0.64f};
  DrawInputs signing_in;
  signing_in.progress = Progress{"Signing in", 0};
  const struct {
    const char* name;
    const DrawInputs* before;  // the frames that fill and reuse the layer
    const DrawInputs* after;   // the last frame's
    int w, h;
  } cases[] = {
      {"sign-in", &sign_in, &sign_in, 1000, 600},
      {"sign-in, the name grows", &sign_in, &long_name, 1000, 600},
      {"create account", &create, &create, 1000, 600},
      {"to the create-account form", &sign_in, &create, 1000, 600},
      {"focus on the toggle", &on_toggle, &on_toggle, 1000, 600},
      {"ready", &ready, &ready, 1000, 600},
      {"form to ready", &sign_in, &ready, 1000, 600},
      {"updating", &updating, &updating, 1000, 600},
      {"signing in to updating", &signing_in, &updating, 1000, 600},
      {"signing in", &signing_in, &signing_in, 1000, 600},
      {"letterboxed", &sign_in, &sign_in, 1400, 600},
      {"smaller", &create, &create, 700, 420},
  };
  // Caret shown, stars and the sliding block at their own places in each frame.
  const float times[] = {0.1f, 0.45f, 1.3f};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t still_draws = 0;
    const auto frames = [&](bool cached) {
      std::optional<Art> art;
      Scene scene;
      return render(
          c.w, c.h,
          [&](gfx::Window& win, int frame) {
            if (!art) art = Art::load(win, fonts_);
            DrawInputs in = frame < 2 ? *c.before : *c.after;
            in.margin = margin_of(win);
            if (cached) {
              scene.draw(win.canvas(), *art, in, times[frame]);
              still_draws = scene.still_draws();
            } else {
              draw(win.canvas(), *art, in, times[frame]);
            }
          },
          std::string("scene-") + (cached ? "cached-" : "direct-") + std::to_string(c.w), 3);
    };
    const Image direct = frames(false);
    const Image cached = frames(true);
    ASSERT_EQ(direct.rgb.size(), cached.rgb.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < direct.rgb.size(); ++i) differing += direct.rgb[i] != cached.rgb[i];
    if (c.h == 600) {
      EXPECT_EQ(differing, 0u);
    } else {
      // Scaled, box edges fall inside pixels, and the window's multisampling (which the layer
      // lacks) may shade such an edge pixel otherwise: a few hundred pixels at most.
      EXPECT_LT(differing, direct.rgb.size() / 200);
    }
    // The layer was filled once, and once more when the inputs changed under it.
    EXPECT_EQ(still_draws, c.before == c.after ? 1u : 2u);
  }
}

// The still parts are drawn again exactly when what they show changes: the inputs, what the
// pointer lights, or the window's size; never for the clock, the progress fraction or a pointer
// that moves within one control.
TEST_F(PixelTest, SceneRedrawsItsStillPartsOnlyWhenTheyChange) {
  DrawInputs form;
  form.username = "pob";
  DrawInputs updating;
  updating.progress = Progress{"Downloading game", 0.1f};
  const struct {
    const char* what;
    std::function<void(DrawInputs&, gfx::Window&)> change;
    bool redraws;
  } steps[] = {
      {"the clock runs", [](DrawInputs&, gfx::Window&) {}, false},
      {"a character is typed", [](DrawInputs& in, gfx::Window&) { in.username = "pobb"; }, true},
      {"the pointer moves over nothing",
       [](DrawInputs& in, gfx::Window&) {
         in.mouse = {500, 50};
       },
       false},
      {"the pointer reaches Login",
       [](DrawInputs& in, gfx::Window&) {
         in.mouse = {100, 470};
       },
       true},
      {"the pointer moves within Login",
       [](DrawInputs& in, gfx::Window&) {
         in.mouse = {120, 480};
       },
       false},
      {"the focus moves", [](DrawInputs& in, gfx::Window&) { in.focus = Control::Password; }, true},
      {"a job starts", [&](DrawInputs& in, gfx::Window&) { in = updating; }, true},
      {"the download goes on", [](DrawInputs& in, gfx::Window&) { in.progress->fraction = 0.5f; },
       false},
      {"the next step", [](DrawInputs& in, gfx::Window&) { in.progress->label = "Verifying"; },
       true},
      {"the window grows (seen from the next frame on)",
       [](DrawInputs&, gfx::Window& w) { w.set_minimum_size(1100, 660); }, false},
      {"the window has grown", [](DrawInputs&, gfx::Window&) {}, true},
      {"nothing more", [](DrawInputs&, gfx::Window&) {}, false},
  };
  std::optional<Art> art;
  Scene scene;
  DrawInputs in = form;
  std::size_t before = 0;
  int frame = 0;
  gfx::WindowSettings settings;
  settings.title = "scene";
  auto window = gfx::Window::open(settings);
  ASSERT_TRUE(window) << window.error();
  window->run([&](gfx::Window& win) {
    if (!art) art = Art::load(win, fonts_);
    if (frame > 0) {
      const auto& step = steps[frame - 1];
      step.change(in, win);
      before = scene.still_draws();
    }
    in.margin = margin_of(win);
    scene.draw(win.canvas(), *art, in, 0.1f * static_cast<float>(frame));
    if (frame > 0) {
      const auto& step = steps[frame - 1];
      EXPECT_EQ(scene.still_draws() - before, step.redraws ? 1u : 0u) << step.what;
    }
    return ++frame <= static_cast<int>(std::size(steps));
  });
  EXPECT_EQ(window->width(), 1100);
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
