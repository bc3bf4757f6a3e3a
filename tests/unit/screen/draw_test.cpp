// draw, button and star through a recording canvas: order, positions, fonts and colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "messages.hpp"
#include "recording_canvas.hpp"
#include "screen/draw.hpp"
#include "screen/layout.hpp"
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

// As a pointer position this lies right on the edge of a control, where the hit test still has to
// say yes.
Vec2 origin(const Rect& r) {
  return {r.x, r.y};
}
Vec2 centre(const Rect& r) {
  return {r.x + r.w / 2, r.y + r.h / 2};
}
Vec2 far_corner(const Rect& r) {
  return {r.x + r.w, r.y + r.h};
}

// A ray of a star: a Gold triangle whose base is centred on the star's centre.
bool ray_of(const Call& call, Vec2 centre) {
  // Points a and b are the base and c is the tip. The base midpoint tells which star a ray belongs
  // to, whatever its length or direction, with a small allowance for rounding. The colour keeps
  // out the triangle on the PLAY button, which is Ink.
  return call.op == Op::Triangle && call.colour == GOLD &&
         std::abs((call.a.x + call.b.x) / 2 - centre.x) < 1e-3f &&
         std::abs((call.a.y + call.b.y) / 2 - centre.y) < 1e-3f;
}

// Leaves the other inputs at their defaults, so a test sets just what it is about.
DrawInputs with_build(std::uint64_t build) {
  DrawInputs inputs;
  inputs.build = build;
  return inputs;
}

// A test changes the inputs, calls draw_at and inspects the calls the canvas recorded. Recorded
// calls pile up from one draw to the next, so a test that draws again clears them first, or it
// would also find what the earlier frame drew.
class DrawTest : public ::testing::Test {
 protected:
  // Fonts present but empty: distinct objects, so the calls tell regular from bold.
  Art art{gfx::Texture{}, gfx::Font{}, gfx::Font{}};
  RecordingCanvas canvas;
  DrawInputs in = with_build(6);

  // Fonts are told apart by address, so these point into the same art object that is passed to
  // draw.
  const gfx::Font* regular() const { return &*art.regular; }
  const gfx::Font* bold() const { return &*art.bold; }

  // The time is an argument, so the animated parts come out the same on each run.
  void draw_at(float t) { draw(canvas, art, in, t); }

  // A text that was not drawn is recorded as a failure and replaced by a blank call, so the checks
  // that follow fail as well instead of reading an empty optional.
  Call text(std::string_view s) const {
    auto call = canvas.text_call(s);
    EXPECT_TRUE(call.has_value()) << "no text " << s;
    return call.value_or(Call{Op::Text});
  }
  // Font and size must match with ==, while the position gets float tolerance, since centred texts
  // start at a computed place.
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
    // Stays empty if nothing was filled there, which tests also use to show that a part is not
    // drawn.
    std::optional<Colour> colour;
    for (const Call& call : canvas.calls) {
      if (call.op == Op::FillRect && call.rect == r) colour = call.colour;
    }
    return colour;
  }
  // Returns the first match, unlike fill_of, and the whole call, because tests look at the
  // thickness as well as the colour.
  std::optional<Call> outline_of(Rect r) const {
    for (const Call& call : canvas.calls) {
      if (call.op == Op::OutlineRect && call.rect == r) return call;
    }
    return std::nullopt;
  }
};

// Holds for the fixture's build of 6. A test that changes in.build has to spell out its own text.
std::string footer() {
  return "Ferrow Launcher   v1.0.6";
}

// Night under everything (the letterbox bands), then the backdrop over the whole design space
// where the window's layout puts it, a four-rayed star at each of its places over the backdrop
// and under the screen, and the footer; the camera is given back at the end.
TEST_F(DrawTest, FrameShowsTheBackdropThenTheStarsThenTheScreenAndTheFooter) {
  // The two margins differ, so mixing up the directions would show in the zoom checked below.
  in.margin = {100, 25};
  draw_at(0);
  const auto& calls = canvas.calls;
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().op, Op::Clear);
  EXPECT_EQ(calls.front().colour, NIGHT);
  // Order is checked through positions in the list of calls. The first match counts, and a
  // negative index means there was none.
  const int camera = canvas.index_of([](const Call& c) { return c.op == Op::Camera; });
  const int backdrop = canvas.index_of([](const Call& c) { return c.op == Op::Texture; });
  // These two are asserts because the indexes are used to read the list right below; going on with
  // a negative one would read outside it.
  ASSERT_GE(camera, 0);
  ASSERT_GT(backdrop, camera);
  EXPECT_EQ(calls[camera].camera, gfx::Camera::layout({100, 25}));
  EXPECT_FLOAT_EQ(calls[camera].camera.zoom.x, 1.0f / 600);
  EXPECT_FLOAT_EQ(calls[camera].camera.zoom.y, 1.0f / 325);
  EXPECT_EQ(calls[backdrop].texture, &art.backdrop);
  EXPECT_EQ(calls[backdrop].rect, layout::DESIGN);
  EXPECT_EQ(calls[backdrop].colour, gfx::WHITE);
  const int first_text = canvas.index_of([](const Call& c) { return c.op == Op::Text; });
  for (const Vec2 place : layout::STARS) {
    // The first ray has to come after the backdrop, or the picture would cover it, and before the
    // first text, so that the screen lies on top.
    const int first_ray = canvas.index_of([&](const Call& c) { return ray_of(c, place); });
    EXPECT_GT(first_ray, backdrop) << place.x << ", " << place.y;
    EXPECT_LT(first_ray, first_text) << place.x << ", " << place.y;
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return ray_of(c, place); }),
        4);
  }
  // The camera reset is the very last call, which puts the last thing drawn, the footer note,
  // second from the end.
  EXPECT_EQ(calls.back().op, Op::ResetCamera);
  const Call& last_text = calls[calls.size() - 2];
  EXPECT_EQ(last_text.text, "Updates install automatically");
  expect_text("Updates install automatically", regular(), 13, layout::FOOTER_NOTE, MIST);
  expect_text(footer(), regular(), 13, layout::FOOTER_BUILD, MIST);
}

TEST_F(DrawTest, FooterShowsTheBuildItIsGiven) {
  // Build 12 shows that the number goes into the text whole, with both its digits.
  const struct {
    std::uint64_t build;
    std::string_view footer;
  } cases[] = {{7, "Ferrow Launcher   v1.0.7"}, {12, "Ferrow Launcher   v1.0.12"}};
  for (const auto& c : cases) {
    canvas.calls.clear();
    in.build = c.build;
    draw_at(0);
    expect_text(c.footer, regular(), 13, layout::FOOTER_BUILD, MIST);
  }
}

// The stars twinkle: each grows and shrinks with the clock, never vanishing and never larger
// than 9 units, and they do not all keep step.
TEST_F(DrawTest, StarsTwinkleOutOfStep) {
  // The longest ray of each star, at time t.
  const auto sizes_at = [&](float t) {
    // Each sample must see a single frame; rays left from an earlier time would hide a star that
    // has shrunk since.
    canvas.calls.clear();
    draw_at(t);
    std::vector<float> sizes;
    for (const Vec2 place : layout::STARS) {
      // A star without any rays keeps the size 0 and so fails the lower bound of 2 further down.
      float size = 0;
      for (const Call& c : canvas.calls) {
        // The tip c is the far end of a ray, so its distance from the star's place is the length
        // of the ray.
        if (ray_of(c, place)) size = std::max(size, std::hypot(c.c.x - place.x, c.c.y - place.y));
      }
      sizes.push_back(size);
    }
    return sizes;
  };
  // Both starting values lie outside the allowed range of 2 to 9, so the first sample replaces
  // them.
  std::vector<float> smallest(layout::STARS.size(), 100), largest(layout::STARS.size(), 0);
  // Sixteen samples from 0 to 3.75. A quarter is exact in binary, so the sum does not drift.
  for (float t = 0; t < 4; t += 0.25f) {
    const auto sizes = sizes_at(t);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      smallest[i] = std::min(smallest[i], sizes[i]);
      largest[i] = std::max(largest[i], sizes[i]);
    }
  }
  for (std::size_t i = 0; i < layout::STARS.size(); ++i) {
    EXPECT_GE(smallest[i], 2 - 1e-3f) << "star " << i;
    EXPECT_LE(largest[i], 9 + 1e-3f) << "star " << i;
    // The range from 2 to 9 is 7 units wide, and a star must cover more than 5 of them within the
    // samples.
    EXPECT_GT(largest[i] - smallest[i], 5) << "star " << i << " hardly twinkles";
  }
  const auto now = sizes_at(0);
  // A set drops equal values, so a single entry would mean that all the stars have the same size
  // at that moment.
  EXPECT_NE(std::set<float>(now.begin(), now.end()).size(), 1u) << "all stars in step";
}

// A four-pointed Gold star: its rays meet at the centre and reach `size` to the right, below,
// to the left and above.
TEST(Star, FourGoldRaysOfTheGivenLength) {
  RecordingCanvas canvas;
  star(canvas, 10, 20, 5);
  const auto rays = canvas.of(Op::Triangle);
  ASSERT_EQ(rays.size(), 4u);
  std::set<std::pair<float, float>> tips;
  for (const Call& ray : rays) {
    EXPECT_TRUE(ray_of(ray, {10, 20}));
    tips.insert({ray.c.x, ray.c.y});
  }
  // Collected in a set, so the order in which the rays are drawn does not matter. y grows
  // downwards: {10, 25} is the tip below the centre, 20 + 5.
  EXPECT_EQ(tips, (std::set<std::pair<float, float>>{{15, 20}, {10, 25}, {5, 20}, {10, 15}}));
}

// All three inputs are set at once to show which one wins: the ready screen hides the progress
// bar, but it still has a line for the message.
TEST_F(DrawTest, ReadyWinsOverProgressAndShowsThePlayerAndTheMessage) {
  in.ready = ReadyLine{"pobbin", "0.1.6"};
  in.progress = Progress{"Downloading game", 0.5f};
  in.message = "Release verification failed.";
  draw_at(0);
  EXPECT_EQ(screen_of(in), Screen::Ready);
  EXPECT_FALSE(canvas.text_call("Downloading game"));
  EXPECT_FALSE(canvas.text_call("Updates install automatically"));
  EXPECT_FALSE(fill_of(layout::PROGRESS_TRACK));

  // What the ready screen shows, the message among it.
  for (const std::string_view shown : {"SIGNED IN AS", "pobbin", "Up to date   /   v0.1.6", "PLAY",
                                       "Release verification failed.", "Log out"}) {
    EXPECT_TRUE(canvas.text_call(shown)) << shown;
  }
  // The build text stays on the ready screen, while the note about updates that goes with it
  // elsewhere is left out.
  EXPECT_TRUE(canvas.text_call(footer()));

  expect_text("SIGNED IN AS", bold(), 14, layout::SIGNED_IN_AS, GOLD);
  expect_text("pobbin", bold(), 28, layout::PLAYER, CREAM);
  const auto dots = canvas.of(Op::Circle);
  ASSERT_EQ(dots.size(), 1u);  // the status dot
  EXPECT_EQ(dots[0].colour, MINT);
  EXPECT_EQ(dots[0].radius, layout::STATUS_DOT_RADIUS);
  EXPECT_EQ(dots[0].a, layout::STATUS_DOT);
  expect_text("Up to date   /   v0.1.6", regular(), 16, layout::STATUS_LINE, MINT_LIGHT);
  expect_text("Release verification failed.", bold(), 14, layout::READY_MESSAGE, SALMON);
  // The recording canvas makes a character half the font size wide: 7 characters of 8 units are
  // 56, so the label starts 28 left of the centre.
  const float w = RecordingCanvas::width_of(16, "Log out");
  expect_text("Log out", bold(), 16, {centre(region::LOG_OUT).x - w / 2, layout::LOG_OUT_BASELINE},
              MIST);
}

// The pointer alone decides what is lit here. For Play that shows in the fill, for Log out in the
// colour of its text.
TEST_F(DrawTest, ReadyScreenHighlightsPlayAndLogOutUnderThePointer) {
  in.ready = ReadyLine{"pobbin", "0.1.6"};
  in.focus = Control::Primary;  // plays no part here
  draw_at(0);
  EXPECT_EQ(fill_of(region::PLAY), GOLD);
  EXPECT_EQ(text("Log out").colour, MIST);
  EXPECT_FALSE(canvas.text_call(""));  // no message line

  canvas.calls.clear();
  in.mouse = far_corner(region::PLAY);  // edges count as inside
  draw_at(0);
  EXPECT_EQ(fill_of(region::PLAY), GOLD_LIGHT);
  // The shadow band keeps its colour while the button above it is lit.
  EXPECT_EQ(fill_of(layout::shadow(region::PLAY)), BRONZE);

  canvas.calls.clear();
  in.mouse = origin(region::LOG_OUT);
  draw_at(0);
  // Moving on to Log out puts Play back to its idle colour, so one of the two is lit at a time.
  EXPECT_EQ(fill_of(region::PLAY), GOLD);
  EXPECT_EQ(text("Log out").colour, GOLD);
}

TEST_F(DrawTest, PlayButtonHasTriangleAndFixedLabel) {
  // Calls the button directly, so the one triangle on the canvas is its own and no stars get in
  // the way.
  art.button(canvas, region::PLAY, false, "PLAY");
  const auto tri = canvas.of(Op::Triangle);
  ASSERT_EQ(tri.size(), 1u);
  EXPECT_EQ(tri[0].colour, INK);
  const Vec2 mid = centre(region::PLAY);
  EXPECT_EQ(tri[0].a, (Vec2{mid.x - 56, mid.y - 12}));
  EXPECT_EQ(tri[0].b, (Vec2{mid.x - 56, mid.y + 12}));
  // The tip points right and ends 37 left of the centre, which leaves 16 units before the text at
  // 21 left of it.
  EXPECT_EQ(tri[0].c, (Vec2{mid.x - 37, mid.y}));
  // Centred by its measured width of 56, the text would start 28 left of the middle. The fixed
  // offset of 21 shows that this label is placed by hand, next to its triangle.
  expect_text("PLAY", bold(), 28, {mid.x - 21, mid.y + 10}, INK);
}

TEST_F(DrawTest, OtherButtonLabelsAreCentred) {
  art.button(canvas, region::SIGN_IN_PRIMARY, true, "Login");
  EXPECT_EQ(fill_of(layout::shadow(region::SIGN_IN_PRIMARY)), BRONZE);
  EXPECT_EQ(fill_of(region::SIGN_IN_PRIMARY), GOLD_LIGHT);
  // Five characters of 9 units make 45, so the text starts 22.5 left of the middle.
  const float w = RecordingCanvas::width_of(18, "Login");
  const Vec2 mid = centre(region::SIGN_IN_PRIMARY);
  expect_text("Login", bold(), 18, {mid.x - w / 2, mid.y + 6}, INK);
}

TEST_F(DrawTest, ProgressWithUnknownAmountSlidesABlockAndShowsNoPercentage) {
  // A fraction of 0 stands for an amount that is not known, so a block slides along the track
  // instead of a bar standing empty.
  in.progress = Progress{"Signing in", 0};
  // Set although the progress screen has no place for it; the count of two texts below would catch
  // it if it were drawn.
  in.message = "Check your username and password.";
  draw_at(0);
  const Rect track = layout::PROGRESS_TRACK;
  const float block = layout::PROGRESS_SWEEP_WIDTH;
  expect_text("Signing in", bold(), 22, layout::PROGRESS_LABEL, CREAM);
  EXPECT_EQ(fill_of(track), TRACK);
  // At t = 0 the block is in the middle of the track; it sweeps to the far end and back.
  EXPECT_EQ(fill_of({track.x + (track.w - block) / 2, track.y, block, track.h}), GOLD);
  EXPECT_EQ(canvas.of(Op::Text).size(), 2u);  // label and footer: no percentage, no message
  EXPECT_FALSE(canvas.text_call("Updates install automatically"));
  EXPECT_TRUE(canvas.of(Op::OutlineRect).empty());  // no buttons, no fields

  canvas.calls.clear();
  const float quarter = static_cast<float>(std::numbers::pi / 6);  // sin(3t) = 1
  draw_at(quarter);
  const auto fills = canvas.of(Op::FillRect);
  // The track is filled first and the block over it, so index 1 is the block.
  ASSERT_EQ(fills.size(), 2u);
  // The right edge of the block meets that of the track. A tolerance is needed because pi / 6 is
  // rounded to a float.
  EXPECT_NEAR(fills[1].rect.x + block, track.x + track.w, 1e-3);
}

TEST_F(DrawTest, ProgressFullBarAndPercentRoundedHalfToEven) {
  // The eighths are exact in binary, so they give true halves: 12.5 goes down to 12 and 37.5 up to
  // 38, the even neighbour each time. 0.005 shows 0% but still counts as a known amount, with a
  // percentage and a bar.
  const struct {
    float fraction;
    const char* text;
  } cases[] = {{1, "100%"},    {0.64f, "64%"},  {0.125f, "12%"}, {0.375f, "38%"},
               {0.005f, "0%"}, {0.625f, "62%"}, {0.875f, "88%"}};
  for (const auto& c : cases) {
    canvas.calls.clear();
    in.progress = Progress{"Downloading game", c.fraction};
    draw_at(0);
    const Rect track = layout::PROGRESS_TRACK;
    expect_text(c.text, bold(), 16, layout::PROGRESS_PERCENT, GOLD);
    // The bar uses the fraction itself and not the rounded percentage: 0.125 fills an eighth of
    // the track while the text says 12%.
    EXPECT_EQ(fill_of({track.x, track.y, track.w * c.fraction, track.h}), GOLD) << c.fraction;
  }
}

TEST_F(DrawTest, SignInFormLaysOutItsFieldsAndIgnoresConfirm) {
  in.username = "pobbin";
  // Drawing is given the length of a password, not its text, and shows one asterisk per character.
  in.password_len = 4;
  // A length left in the confirm field must not show on this form; nine asterisks would give it
  // away, as the password has four.
  in.confirm_len = 9;
  in.focus = Control::Password;
  draw_at(0);
  EXPECT_EQ(screen_of(in), Screen::Form);
  const Rect username = region::SIGN_IN_USERNAME, password = region::SIGN_IN_PASSWORD;
  expect_text("Username", bold(), 16, layout::field_label(username), CREAM);
  expect_text("Password", bold(), 16, layout::field_label(password), CREAM);
  EXPECT_FALSE(canvas.text_call("Confirm password"));
  EXPECT_FALSE(canvas.text_call("*********"));
  expect_text("pobbin", regular(), 18, layout::field_content(username), CREAM);
  expect_text("****", regular(), 18, layout::field_content(password), CREAM);
  EXPECT_EQ(fill_of(username), FIELD);
  EXPECT_EQ(fill_of(password), FIELD_FOCUSED);
  EXPECT_EQ(outline_of(username)->colour, FIELD_BORDER);
  EXPECT_EQ(outline_of(username)->thickness, 2);
  // Focus shows in three ways: the fill of the field, the colour of its outline and a thickness of
  // 3 instead of 2.
  EXPECT_EQ(outline_of(password)->colour, GOLD);
  EXPECT_EQ(outline_of(password)->thickness, 3);
  expect_text("Usernames are case-sensitive.", regular(), 14, layout::hint(false), MIST);
  EXPECT_TRUE(canvas.text_call("Login"));
  EXPECT_TRUE(canvas.text_call("Register"));
  // Order: fields, remember me, hint, primary, secondary, footer.
  const auto pos = [&](std::string_view s) {
    // Compares whole texts, so "Username" is not mistaken for the hint that begins with the same
    // letters.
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
  // The two lengths differ, so the rows of asterisks tell which field got which.
  in.password_len = 3;
  in.confirm_len = 5;
  in.focus = Control::Confirm;
  draw_at(0);
  expect_text("Username", bold(), 16, layout::field_label(region::REGISTER_USERNAME), CREAM);
  expect_text("Password", bold(), 16, layout::field_label(region::REGISTER_PASSWORD), CREAM);
  expect_text("Confirm password", bold(), 16, layout::field_label(region::REGISTER_CONFIRM), CREAM);
  expect_text("***", regular(), 18, layout::field_content(region::REGISTER_PASSWORD), CREAM);
  expect_text("*****", regular(), 18, layout::field_content(region::REGISTER_CONFIRM), CREAM);
  EXPECT_EQ(fill_of(region::REGISTER_CONFIRM), FIELD_FOCUSED);
  expect_text(message::USE_EIGHT_CHARACTERS, regular(), 14, layout::hint(true), MIST);
  // With the focus in a field and the pointer away from the buttons, both buttons have their idle
  // colours.
  EXPECT_EQ(fill_of(region::REGISTER_PRIMARY), GOLD);
  EXPECT_EQ(fill_of(region::REGISTER_SECONDARY), SECONDARY);
  // Four characters of 9 units make 36, so "Back" starts 18 left of the middle.
  const float w = RecordingCanvas::width_of(18, "Back");
  const Vec2 back = centre(region::REGISTER_SECONDARY);
  expect_text("Back", bold(), 18, {back.x - w / 2, back.y + 6}, CREAM);
  EXPECT_TRUE(canvas.text_call("Create account"));
  // The secondary button has no shadow band under it; the primary one has.
  EXPECT_FALSE(fill_of(layout::shadow(region::REGISTER_SECONDARY)));
  EXPECT_EQ(fill_of(layout::shadow(region::REGISTER_PRIMARY)), BRONZE);
}

// Checked on both forms, because the hint has a different text on each and its place is looked up
// per form.
TEST_F(DrawTest, MessageReplacesTheHintInBoldSalmon) {
  for (const bool registering : {false, true}) {
    canvas.calls.clear();
    in.registering = registering;
    in.message = "Username taken. Choose another or log in.";
    draw_at(0);
    expect_text(in.message, bold(), 14, layout::hint(registering), SALMON);
    EXPECT_FALSE(canvas.text_call("Usernames are case-sensitive."));
    EXPECT_FALSE(canvas.text_call(message::USE_EIGHT_CHARACTERS));
  }
}

TEST_F(DrawTest, LongNameShowsItsEndAndTheCaretFollowsIt) {
  // 18 * 0.5 = 9 units per character: 33 characters (297) fit in 305, 34 do not.
  const std::string name = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";  // 40
  in.username = name;
  in.focus = Control::Username;
  // The caret shows while sin(5t) is positive, so 0.1 falls in a visible phase and 0.8 in a hidden
  // one.
  const float t_on = 0.1f;  // sin(0.5) > 0
  draw_at(t_on);
  // 40 characters less the 33 that fit leaves 7 to drop from the front, so the end, where typing
  // goes on, stays in view.
  const std::string shown = name.substr(7);
  const Rect field = region::SIGN_IN_USERNAME;
  expect_text(shown, regular(), 18, layout::field_content(field), CREAM);
  // The text starts 16 units inside the field and the shown part is 33 * 9 = 297 wide, so the
  // caret stands right after the last character.
  EXPECT_EQ(fill_of({field.x + 16 + 297, field.y + field.h / 2 - 10, 1.5f, 21}), GOLD);

  canvas.calls.clear();
  draw_at(0.8f);  // sin(4) < 0: caret hidden
  // The caret is known by its width of 1.5, so this finds it anywhere on the screen and not just
  // at the expected place.
  for (const Call& c : canvas.of(Op::FillRect)) EXPECT_NE(c.rect.w, 1.5f);

  canvas.calls.clear();
  in.focus = Control::Password;  // caret only in the focused field
  draw_at(t_on);
  const Rect password = region::SIGN_IN_PASSWORD;
  // The password is empty, so the caret stands where the text would begin, with no width added.
  EXPECT_EQ(fill_of({password.x + 16, password.y + password.h / 2 - 10, 1.5f, 21}), GOLD);
}

TEST_F(DrawTest, FittingDropsWholeCharacters) {
  // 40 two-byte characters: the fitted text still starts on a character boundary.
  std::string name;
  // 80 bytes for 40 characters. Fitting drops 7 characters, which are 14 bytes, and keeps 66; a
  // cut counted in bytes could split a character in two.
  for (int i = 0; i < 40; ++i) name += "\xc3\xa9";
  in.username = name;
  draw_at(0);
  std::string expected;
  for (int i = 0; i < 33; ++i) expected += "\xc3\xa9";
  EXPECT_TRUE(canvas.text_call(expected));
}

// Pointer and focus are separate inputs: a button under the pointer lights up without taking the
// focus colours away from the field.
TEST_F(DrawTest, PointerOverPrimaryMakesItHotWhileTheFieldKeepsFocus) {
  in.focus = Control::Username;
  const Rect primary = region::SIGN_IN_PRIMARY, secondary = region::SIGN_IN_SECONDARY;
  in.mouse = centre(primary);
  draw_at(0);
  EXPECT_EQ(fill_of(primary), GOLD_LIGHT);
  EXPECT_EQ(fill_of(region::SIGN_IN_USERNAME), FIELD_FOCUSED);
  EXPECT_EQ(fill_of(secondary), SECONDARY);

  // A button is lit by the focus or by the pointer. The rows try the focus on each button, the
  // pointer on the corner of the secondary one, and neither; {0, 0} lies outside both.
  const struct {
    Control focus;
    Vec2 mouse;
    Colour primary, secondary;
  } cases[] = {
      {Control::Primary, {0, 0}, GOLD_LIGHT, SECONDARY},
      {Control::Secondary, {0, 0}, GOLD, SECONDARY_HOT},
      {Control::Username, origin(secondary), GOLD, SECONDARY_HOT},
      {Control::Username, {0, 0}, GOLD, SECONDARY},
  };
  for (const auto& c : cases) {
    canvas.calls.clear();
    in.focus = c.focus;
    in.mouse = c.mouse;
    draw_at(0);
    EXPECT_EQ(fill_of(primary), c.primary) << static_cast<int>(c.focus);
    EXPECT_EQ(fill_of(secondary), c.secondary) << static_cast<int>(c.focus);
    // The outline of the secondary button is the same lit or idle, so its fill is what tells the
    // two apart.
    EXPECT_EQ(outline_of(secondary)->colour, GOLD);
    EXPECT_EQ(outline_of(secondary)->thickness, 3);
  }
}

// In the three states tried here the fill of the box follows the tick, while the label turns Gold
// when the row is active, by pointer or by focus.
TEST_F(DrawTest, RememberMeColours) {
  const Rect sign_in_box = layout::remember_box(false);
  // Ticked and active (pointer on the row): Cream box with an Ink tick, Gold label.
  in.remember = true;
  // The corner of the row, not of the box: the pointer makes the whole row active.
  in.mouse = far_corner(region::SIGN_IN_REMEMBER);
  draw_at(0);
  EXPECT_EQ(fill_of(sign_in_box), CREAM);
  EXPECT_EQ(outline_of(sign_in_box)->colour, CREAM);
  EXPECT_EQ(outline_of(sign_in_box)->thickness, 2);
  const auto lines = canvas.of(Op::Line);
  ASSERT_EQ(lines.size(), 2u);
  // The tick inside the box: down to the bottom of its short stroke, then up to the right.
  for (const Call& l : lines) {
    EXPECT_TRUE(sign_in_box.contains(l.a) && sign_in_box.contains(l.b));
  }
  // The two strokes meet at the same height. y grows downwards, so the first one ends lower than
  // it began and the second climbs from there.
  EXPECT_EQ(lines[0].b.y, lines[1].a.y);
  EXPECT_GT(lines[0].b.y, lines[0].a.y);
  EXPECT_LT(lines[1].b.y, lines[1].a.y);
  EXPECT_GT(lines[1].b.x, lines[1].a.x);
  for (const Call& l : lines) {
    EXPECT_EQ(l.colour, INK);
    EXPECT_FLOAT_EQ(l.thickness, 2.3f);
  }
  expect_text("Remember me", regular(), 15, layout::remember_label(false), GOLD);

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
  // The pointer is still at {0, 0}, so it is the focus alone that makes the row active here.
  in.focus = Control::Remember;
  draw_at(0);
  const Rect register_box = layout::remember_box(true);
  EXPECT_EQ(fill_of(register_box), INK);
  EXPECT_EQ(outline_of(register_box)->colour, CREAM);
  expect_text("Remember me", regular(), 15, layout::remember_label(true), GOLD);
}

// Ties what is drawn to where a click counts. The controls and their areas come from the functions
// of the screen itself, so a control moved in one place and not the other fails here.
TEST_F(DrawTest, EachFormControlIsDrawnOnItsHitArea) {
  for (const bool registering : {false, true}) {
    // Adds the name of the form to a failure, since both go through the same checks.
    SCOPED_TRACE(registering ? "create-account form" : "sign-in form");
    canvas.calls.clear();
    in.registering = registering;
    draw_at(0);
    for (const Control control : controls(registering)) {
      const Rect area = *screen::area(control, registering);
      if (control == Control::Remember) {
        // The row is the hit area; the box and the label inside it are what is drawn.
        const Call label = text("Remember me");
        // Checks the start of the label, which has to lie within the row that takes the click.
        EXPECT_TRUE(area.contains(label.a));
        continue;
      }
      // Fields and buttons are filled over exactly their hit area, so finding a fill with that
      // rectangle is enough.
      EXPECT_TRUE(fill_of(area)) << "control " << static_cast<int>(control);
    }
  }
}

}  // namespace
}  // namespace launcher::screen
