// draw, button and star through a recording canvas: order, positions, fonts and colours.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "messages.hpp"
#include "recording_canvas.hpp"
#include "screen/draw.hpp"
#include "screen/palette.hpp"

namespace launcher::screen {
namespace {

using gfx::Colour;
using gfx::Rect;
using gfx::Vec2;
using testing::Call;
using testing::Op;
using testing::RecordingCanvas;
using namespace palette;

DrawInputs with_build(std::uint64_t build) {
  DrawInputs inputs;
  inputs.build = build;
  return inputs;
}

class DrawTest : public ::testing::Test {
 protected:
  // Fonts present but empty: distinct objects, so the calls tell regular from bold.
  Art art{gfx::Texture{}, gfx::Font{}, gfx::Font{}};
  RecordingCanvas canvas;
  DrawInputs in = with_build(6);

  const gfx::Font* regular() const { return &*art.regular; }
  const gfx::Font* bold() const { return &*art.bold; }

  void draw_at(float t) { draw(canvas, art, in, t); }

  Call text(std::string_view s) const {
    auto call = canvas.text_call(s);
    EXPECT_TRUE(call.has_value()) << "no text " << s;
    return call.value_or(Call{Op::Text});
  }
  void expect_text(std::string_view s, const gfx::Font* font, float size, Vec2 at,
                   Colour colour) const {
    const Call call = text(s);
    EXPECT_EQ(call.font, font) << s;
    EXPECT_EQ(call.size, size) << s;
    EXPECT_FLOAT_EQ(call.a.x, at.x) << s;
    EXPECT_FLOAT_EQ(call.a.y, at.y) << s;
    EXPECT_EQ(call.colour, colour) << s;
  }
  // Fill colour of the last fill_rect call with exactly this rectangle (the one on top).
  std::optional<Colour> fill_of(Rect r) const {
    std::optional<Colour> colour;
    for (const Call& call : canvas.calls) {
      if (call.op == Op::FillRect && call.rect == r) colour = call.colour;
    }
    return colour;
  }
  std::optional<Call> outline_of(Rect r) const {
    for (const Call& call : canvas.calls) {
      if (call.op == Op::OutlineRect && call.rect == r) return call;
    }
    return std::nullopt;
  }
};

std::string footer() {
  return "Ferrow Launcher   v1.0.6";
}

TEST_F(DrawTest, FrameOpensWithClearCameraBackdropAndStarsAndClosesWithFooterAndReset) {
  in.margin = {100, 25};
  draw_at(0);
  const auto& calls = canvas.calls;
  ASSERT_GE(calls.size(), 23u);
  EXPECT_EQ(calls[0].op, Op::Clear);
  EXPECT_EQ(calls[0].colour, NIGHT);
  EXPECT_EQ(calls[1].op, Op::Camera);
  EXPECT_EQ(calls[1].camera, gfx::Camera::layout({100, 25}));
  EXPECT_FLOAT_EQ(calls[1].camera.zoom.x, 1.0f / 600);
  EXPECT_FLOAT_EQ(calls[1].camera.zoom.y, 1.0f / 325);
  EXPECT_EQ(calls[2].op, Op::Texture);
  EXPECT_EQ(calls[2].texture, &art.backdrop);
  EXPECT_EQ(calls[2].rect, (Rect{0, 0, 1000, 600}));
  EXPECT_EQ(calls[2].colour, gfx::WHITE);
  // Five stars of four rays; at t = 0 star i has size 5.5 + 3.5 sin(2.3 i).
  const Vec2 centres[5] = {
      {516, 264}, {914.4f, 443.75f}, {640.6f, 68.1f}, {511, 446}, {865.6f, 534.4f}};
  for (int i = 0; i < 5; ++i) {
    const Call& right = calls[3 + 4 * static_cast<std::size_t>(i)];
    ASSERT_EQ(right.op, Op::Triangle);
    EXPECT_EQ(right.colour, GOLD);
    const float size = 5.5f + 3.5f * std::sin(2.3f * static_cast<float>(i));
    EXPECT_FLOAT_EQ(right.c.x, centres[i].x + size) << i;
    EXPECT_FLOAT_EQ(right.c.y, centres[i].y) << i;
  }
  EXPECT_EQ(calls.back().op, Op::ResetCamera);
  const Call& last_text = calls[calls.size() - 2];
  EXPECT_EQ(last_text.text, "Updates install automatically");
  expect_text("Updates install automatically", regular(), 13, {756, 569}, MIST);
  expect_text(footer(), regular(), 13, {70, 569}, MIST);
}

TEST_F(DrawTest, FooterShowsTheBuildItIsGiven) {
  const struct {
    std::uint64_t build;
    std::string_view footer;
  } cases[] = {{7, "Ferrow Launcher   v1.0.7"}, {12, "Ferrow Launcher   v1.0.12"}};
  for (const auto& c : cases) {
    canvas.calls.clear();
    in.build = c.build;
    draw_at(0);
    expect_text(c.footer, regular(), 13, {70, 569}, MIST);
  }
}

TEST_F(DrawTest, StarsSwellWithTheClock) {
  const float t = 2.5f;
  draw_at(t);
  const auto triangles = canvas.of(Op::Triangle);
  const float size2 = 5.5f + 3.5f * std::sin(1.6f * t + 2.3f * 2);
  // Star 2's "up" ray tip.
  EXPECT_FLOAT_EQ(triangles[2 * 4 + 3].c.y, 68.1f - size2);
}

TEST(Star, FourRaysInOrderRightDownLeftUp) {
  RecordingCanvas canvas;
  star(canvas, 10, 20, 5);
  const auto t = canvas.of(Op::Triangle);
  ASSERT_EQ(t.size(), 4u);
  const Vec2 expected[4][3] = {{{10, 19}, {10, 21}, {15, 20}},
                               {{11, 20}, {9, 20}, {10, 25}},
                               {{10, 21}, {10, 19}, {5, 20}},
                               {{9, 20}, {11, 20}, {10, 15}}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(t[k].colour, GOLD);
    EXPECT_FLOAT_EQ(t[k].a.x, expected[k][0].x);
    EXPECT_FLOAT_EQ(t[k].a.y, expected[k][0].y);
    EXPECT_FLOAT_EQ(t[k].b.x, expected[k][1].x);
    EXPECT_FLOAT_EQ(t[k].b.y, expected[k][1].y);
    EXPECT_FLOAT_EQ(t[k].c.x, expected[k][2].x);
    EXPECT_FLOAT_EQ(t[k].c.y, expected[k][2].y);
  }
}

TEST_F(DrawTest, ReadyWinsOverProgressAndShowsThePlayerAndTheMessage) {
  in.ready = ReadyLine{"pobbin", "0.1.6"};
  in.progress = Progress{"Downloading game", 0.5f};
  in.message = "Release verification failed.";
  draw_at(0);
  EXPECT_EQ(screen_of(in), Screen::Ready);
  EXPECT_FALSE(canvas.text_call("Downloading game"));
  EXPECT_FALSE(canvas.text_call("Updates install automatically"));
  EXPECT_FALSE(fill_of({70, 345, 340, 8}));

  // What the ready screen shows, the message among it.
  for (const std::string_view shown : {"SIGNED IN AS", "pobbin", "Up to date   /   v0.1.6", "PLAY",
                                       "Release verification failed.", "Log out"}) {
    EXPECT_TRUE(canvas.text_call(shown)) << shown;
  }
  EXPECT_TRUE(canvas.text_call(footer()));

  expect_text("SIGNED IN AS", bold(), 14, {70, 265}, GOLD);
  expect_text("pobbin", bold(), 28, {70, 304}, CREAM);
  const auto dots = canvas.of(Op::Circle);
  ASSERT_EQ(dots.size(), 1u);  // the status dot
  EXPECT_EQ(dots[0].colour, MINT);
  EXPECT_EQ(dots[0].radius, 4);
  EXPECT_EQ(dots[0].a, (Vec2{76, 339}));
  expect_text("Up to date   /   v0.1.6", regular(), 16, {91, 345}, MINT_LIGHT);
  expect_text("Release verification failed.", bold(), 14, {70, 535}, SALMON);
  const float w = RecordingCanvas::width_of(16, "Log out");
  expect_text("Log out", bold(), 16, {240 - w / 2, 502}, MIST);
}

TEST_F(DrawTest, ReadyScreenHighlightsPlayAndLogOutUnderThePointer) {
  in.ready = ReadyLine{"pobbin", "0.1.6"};
  in.focus = Control::Primary;  // plays no part here
  draw_at(0);
  EXPECT_EQ(fill_of({70, 378, 340, 76}), GOLD);
  EXPECT_EQ(text("Log out").colour, MIST);
  EXPECT_FALSE(canvas.text_call(""));  // no message line

  canvas.calls.clear();
  in.mouse = {410, 454};  // corner: edges count as inside
  draw_at(0);
  EXPECT_EQ(fill_of({70, 378, 340, 76}), GOLD_LIGHT);
  EXPECT_EQ(fill_of({70, 382, 340, 76}), BRONZE);

  canvas.calls.clear();
  in.mouse = {168, 477};
  draw_at(0);
  EXPECT_EQ(fill_of({70, 378, 340, 76}), GOLD);
  EXPECT_EQ(text("Log out").colour, GOLD);
}

TEST_F(DrawTest, PlayButtonHasTriangleAndFixedLabel) {
  art.button(canvas, {70, 378, 340, 76}, false, "PLAY");
  const auto tri = canvas.of(Op::Triangle);
  ASSERT_EQ(tri.size(), 1u);
  EXPECT_EQ(tri[0].colour, INK);
  EXPECT_EQ(tri[0].a, (Vec2{240 - 56, 416 - 12}));
  EXPECT_EQ(tri[0].b, (Vec2{240 - 56, 416 + 12}));
  EXPECT_EQ(tri[0].c, (Vec2{240 - 37, 416}));
  expect_text("PLAY", bold(), 28, {240 - 21, 426}, INK);
}

TEST_F(DrawTest, OtherButtonLabelsAreCentred) {
  art.button(canvas, {70, 452, 163, 55}, true, "Login");
  ASSERT_EQ(canvas.calls.size(), 3u);
  EXPECT_EQ(canvas.calls[0].rect, (Rect{70, 456, 163, 55}));
  EXPECT_EQ(canvas.calls[0].colour, BRONZE);
  EXPECT_EQ(canvas.calls[1].colour, GOLD_LIGHT);
  const float w = RecordingCanvas::width_of(18, "Login");
  expect_text("Login", bold(), 18, {70 + 81.5f - w / 2, 452 + 27.5f + 6}, INK);
}

TEST_F(DrawTest, ProgressWithUnknownAmountSlidesABlockAndShowsNoPercentage) {
  in.progress = Progress{"Signing in", 0};
  in.message = "Check your username and password.";
  draw_at(0);
  expect_text("Signing in", bold(), 22, {70, 318}, CREAM);
  EXPECT_EQ(fill_of({70, 345, 340, 8}), TRACK);
  EXPECT_EQ(fill_of({204, 345, 72, 8}), GOLD);  // 70 + 134 at t = 0
  EXPECT_EQ(canvas.of(Op::Text).size(), 2u);    // label and footer: no percentage, no message
  EXPECT_FALSE(canvas.text_call("Updates install automatically"));
  EXPECT_TRUE(canvas.of(Op::OutlineRect).empty());  // no buttons, no fields

  canvas.calls.clear();
  const float quarter = static_cast<float>(std::numbers::pi / 6);  // sin(3t) = 1
  draw_at(quarter);
  const auto fills = canvas.of(Op::FillRect);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_NEAR(fills[1].rect.x, 338, 1e-3);
}

TEST_F(DrawTest, ProgressFullBarAndPercentRoundedHalfToEven) {
  const struct {
    float fraction;
    const char* text;
  } cases[] = {{1, "100%"},    {0.64f, "64%"},  {0.125f, "12%"}, {0.375f, "38%"},
               {0.005f, "0%"}, {0.625f, "62%"}, {0.875f, "88%"}};
  for (const auto& c : cases) {
    canvas.calls.clear();
    in.progress = Progress{"Downloading game", c.fraction};
    draw_at(0);
    expect_text(c.text, bold(), 16, {70, 385}, GOLD);
    EXPECT_EQ(fill_of({70, 345, 340 * c.fraction, 8}), GOLD) << c.fraction;
  }
}

TEST_F(DrawTest, SignInFormLaysOutItsFieldsAndIgnoresConfirm) {
  in.username = "pobbin";
  in.password_len = 4;
  in.confirm_len = 9;
  in.focus = Control::Password;
  draw_at(0);
  EXPECT_EQ(screen_of(in), Screen::Form);
  expect_text("Username", bold(), 16, {70, 255}, CREAM);
  expect_text("Password", bold(), 16, {70, 340}, CREAM);
  EXPECT_FALSE(canvas.text_call("Confirm password"));
  EXPECT_FALSE(canvas.text_call("*********"));
  expect_text("pobbin", regular(), 18, {84, 263 + 22.5f + 6}, CREAM);
  expect_text("****", regular(), 18, {84, 348 + 22.5f + 6}, CREAM);
  EXPECT_EQ(fill_of({70, 263, 340, 45}), FIELD);
  EXPECT_EQ(fill_of({70, 348, 340, 45}), FIELD_FOCUSED);
  EXPECT_EQ(outline_of({70, 263, 340, 45})->colour, FIELD_BORDER);
  EXPECT_EQ(outline_of({70, 263, 340, 45})->thickness, 2);
  EXPECT_EQ(outline_of({70, 348, 340, 45})->colour, GOLD);
  EXPECT_EQ(outline_of({70, 348, 340, 45})->thickness, 3);
  expect_text("Usernames are case-sensitive.", regular(), 14, {70, 442}, MIST);
  EXPECT_TRUE(canvas.text_call("Login"));
  EXPECT_TRUE(canvas.text_call("Register"));
  // Order: fields, remember me, hint, primary, secondary, footer.
  const auto pos = [&](std::string_view s) {
    return canvas.index_of([&](const Call& c) { return c.op == Op::Text && c.text == s; });
  };
  EXPECT_LT(pos("Username"), pos("pobbin"));
  EXPECT_LT(pos("pobbin"), pos("Password"));
  EXPECT_LT(pos("****"), pos("Remember me"));
  EXPECT_LT(pos("Remember me"), pos("Usernames are case-sensitive."));
  EXPECT_LT(pos("Usernames are case-sensitive."), pos("Login"));
  EXPECT_LT(pos("Login"), pos("Register"));
  EXPECT_LT(pos("Register"), pos(footer()));
}

TEST_F(DrawTest, CreateAccountFormHasThreeFieldsAndItsOwnHint) {
  in.registering = true;
  in.password_len = 3;
  in.confirm_len = 5;
  in.focus = Control::Confirm;
  draw_at(0);
  expect_text("Username", bold(), 16, {70, 244}, CREAM);
  expect_text("Password", bold(), 16, {70, 315}, CREAM);
  expect_text("Confirm password", bold(), 16, {70, 386}, CREAM);
  expect_text("***", regular(), 18, {84, 323 + 20 + 6}, CREAM);
  expect_text("*****", regular(), 18, {84, 394 + 20 + 6}, CREAM);
  EXPECT_EQ(fill_of({70, 394, 340, 40}), FIELD_FOCUSED);
  expect_text(message::USE_EIGHT_CHARACTERS, regular(), 14, {70, 479}, MIST);
  EXPECT_EQ(fill_of({70, 490, 207, 50}), GOLD);
  EXPECT_EQ(fill_of({290, 490, 120, 50}), SECONDARY);
  const float w = RecordingCanvas::width_of(18, "Back");
  expect_text("Back", bold(), 18, {350 - w / 2, 521}, CREAM);
  EXPECT_TRUE(canvas.text_call("Create account"));
  // The secondary button has no shadow band under it; the primary one has.
  EXPECT_FALSE(fill_of({290, 494, 120, 50}));
  EXPECT_EQ(fill_of({70, 494, 207, 50}), BRONZE);
}

TEST_F(DrawTest, MessageReplacesTheHintInBoldSalmon) {
  for (const bool registering : {false, true}) {
    canvas.calls.clear();
    in.registering = registering;
    in.message = "Username taken. Choose another or log in.";
    draw_at(0);
    expect_text(in.message, bold(), 14, {70, registering ? 479.0f : 442.0f}, SALMON);
    EXPECT_FALSE(canvas.text_call("Usernames are case-sensitive."));
    EXPECT_FALSE(canvas.text_call(message::USE_EIGHT_CHARACTERS));
  }
}

TEST_F(DrawTest, LongNameShowsItsEndAndTheCaretFollowsIt) {
  // 18 * 0.5 = 9 units per character: 33 characters (297) fit in 305, 34 do not.
  const std::string name = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";  // 40
  in.username = name;
  in.focus = Control::Username;
  const float t_on = 0.1f;  // sin(0.5) > 0
  draw_at(t_on);
  const std::string shown = name.substr(7);
  expect_text(shown, regular(), 18, {84, 291.5f}, CREAM);
  EXPECT_EQ(fill_of({70 + 16 + 297, 263 + 22.5f - 10, 1.5f, 21}), GOLD);

  canvas.calls.clear();
  draw_at(0.8f);  // sin(4) < 0: caret hidden
  for (const Call& c : canvas.of(Op::FillRect)) EXPECT_NE(c.rect.w, 1.5f);

  canvas.calls.clear();
  in.focus = Control::Password;  // caret only in the focused field
  draw_at(t_on);
  EXPECT_EQ(fill_of({70 + 16, 348 + 22.5f - 10, 1.5f, 21}), GOLD);
}

TEST_F(DrawTest, FittingDropsWholeCharacters) {
  // 40 two-byte characters: the fitted text still starts on a character boundary.
  std::string name;
  for (int i = 0; i < 40; ++i) name += "\xc3\xa9";
  in.username = name;
  draw_at(0);
  std::string expected;
  for (int i = 0; i < 33; ++i) expected += "\xc3\xa9";
  EXPECT_TRUE(canvas.text_call(expected));
}

TEST_F(DrawTest, PointerOverPrimaryMakesItHotWhileTheFieldKeepsFocus) {
  in.focus = Control::Username;
  in.mouse = {100, 470};
  draw_at(0);
  EXPECT_EQ(fill_of({70, 452, 163, 55}), GOLD_LIGHT);
  EXPECT_EQ(fill_of({70, 263, 340, 45}), FIELD_FOCUSED);
  EXPECT_EQ(fill_of({247, 452, 163, 55}), SECONDARY);

  const struct {
    Control focus;
    Vec2 mouse;
    Colour primary, secondary;
  } cases[] = {
      {Control::Primary, {0, 0}, GOLD_LIGHT, SECONDARY},
      {Control::Secondary, {0, 0}, GOLD, SECONDARY_HOT},
      {Control::Username, {247, 452}, GOLD, SECONDARY_HOT},
      {Control::Username, {0, 0}, GOLD, SECONDARY},
  };
  for (const auto& c : cases) {
    canvas.calls.clear();
    in.focus = c.focus;
    in.mouse = c.mouse;
    draw_at(0);
    EXPECT_EQ(fill_of({70, 452, 163, 55}), c.primary) << static_cast<int>(c.focus);
    EXPECT_EQ(fill_of({247, 452, 163, 55}), c.secondary) << static_cast<int>(c.focus);
    EXPECT_EQ(outline_of({247, 452, 163, 55})->colour, GOLD);
    EXPECT_EQ(outline_of({247, 452, 163, 55})->thickness, 3);
  }
}

TEST_F(DrawTest, RememberMeColours) {
  const Rect sign_in_box{70, 406.5f, 16, 16};
  // Ticked and active (pointer on the row): Cream box with an Ink tick, Gold label.
  in.remember = true;
  in.mouse = {306, 428};
  draw_at(0);
  EXPECT_EQ(fill_of(sign_in_box), CREAM);
  EXPECT_EQ(outline_of(sign_in_box)->colour, CREAM);
  EXPECT_EQ(outline_of(sign_in_box)->thickness, 2);
  const auto lines = canvas.of(Op::Line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].a, (Vec2{73, 414.5f}));
  EXPECT_EQ(lines[0].b, (Vec2{77, 418.5f}));
  EXPECT_EQ(lines[1].a, (Vec2{76, 418.5f}));
  EXPECT_EQ(lines[1].b, (Vec2{83, 410.5f}));
  for (const Call& l : lines) {
    EXPECT_EQ(l.colour, INK);
    EXPECT_FLOAT_EQ(l.thickness, 2.3f);
  }
  expect_text("Remember me", regular(), 15, {95, 419.5f}, GOLD);

  // Unticked and idle: Ink box with a Gold outline, Cream label, no tick.
  canvas.calls.clear();
  in.remember = false;
  in.mouse = {0, 0};
  draw_at(0);
  EXPECT_EQ(fill_of(sign_in_box), INK);
  EXPECT_EQ(outline_of(sign_in_box)->colour, GOLD);
  EXPECT_TRUE(canvas.of(Op::Line).empty());
  EXPECT_EQ(text("Remember me").colour, CREAM);

  // Focus on the box activates it too, on the create-account form at its own place.
  canvas.calls.clear();
  in.registering = true;
  in.focus = Control::Remember;
  draw_at(0);
  const Rect register_box{70, 444, 16, 16};
  EXPECT_EQ(fill_of(register_box), INK);
  EXPECT_EQ(outline_of(register_box)->colour, CREAM);
  expect_text("Remember me", regular(), 15, {95, 457}, GOLD);
}

TEST_F(DrawTest, EachFormControlIsDrawnOnItsHitArea) {
  for (const bool registering : {false, true}) {
    SCOPED_TRACE(registering ? "create-account form" : "sign-in form");
    canvas.calls.clear();
    in.registering = registering;
    draw_at(0);
    for (const Control control : controls(registering)) {
      const Rect area = *screen::area(control, registering);
      if (control == Control::Remember) {
        // The row is the hit area; the box and the label inside it are what is drawn.
        const Call label = text("Remember me");
        EXPECT_TRUE(area.contains(label.a));
        continue;
      }
      EXPECT_TRUE(fill_of(area)) << "control " << static_cast<int>(control);
    }
  }
}

}  // namespace
}  // namespace launcher::screen
