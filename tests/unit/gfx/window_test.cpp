// The window facility with the offscreen driver: one frame's input from real SDL events, the
// frame driver's end on a close request, and saving frames as PNG files.
#include <SDL.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "screen/palette.hpp"
#include "support/offscreen.hpp"
#include "support/sdl_events.hpp"

namespace launcher::gfx {
namespace {

using screen::testing::OffscreenTest;

// Each test opens its own window through open(); temp_, where the tests save their pictures, comes
// from the base fixture.
class WindowTest : public OffscreenTest {
 protected:
  // Hands the error on instead of failing, so each test asserts on the result before it touches
  // the window.
  std::expected<Window, std::string> open(int w = 320, int h = 200) {
    WindowSettings settings;
    settings.title = "test";
    settings.width = w;
    settings.height = h;
    return Window::open(settings);
  }
};

using quillmere::test::push_key;
using quillmere::test::push_text;

// Pushes the press alone, with no release after it. SDL copies the event into its queue, so the
// local variable may go at once.
void push_click(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = SDL_PRESSED;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
}

// What the callback pushes during one frame is read by the next, so the events pushed in case n
// are checked in seen[n]: case 1 fills seen[1], and seen[0] is empty.
TEST_F(WindowTest, OneFramesInputComesFromThatFramesEvents) {
  auto window = open();
  ASSERT_TRUE(window) << window.error();
  EXPECT_EQ(window->width(), 320);
  EXPECT_EQ(window->height(), 200);
  EXPECT_FLOAT_EQ(window->display_scale(), 1);
  std::vector<FrameInput> seen;
  // The callback runs once per frame and ends the loop by returning false. Each input is copied
  // into seen, since the checks come after the loop.
  window->run([&](Window& w) {
    seen.push_back(w.input());
    switch (seen.size()) {
      case 1:
        push_key(SDLK_KP_ENTER);
        push_key(SDLK_TAB, KMOD_NONE,
                 quillmere::test::Repeat::Yes);  // auto-repeat is not a key going down
        // Two text events in a row, three characters in UTF-8 (one, two and three bytes long),
        // which must arrive as one typed string of three code points.
        push_text("a\xc3\xa9");
        push_text("\xe2\x82\xac");
        push_click(12, 34);
        // The modifier state belongs to SDL, not to the window, so it lasts until the next frame
        // clears it again.
        SDL_SetModState(KMOD_LSHIFT);
        return true;
      case 2:
        push_key(SDLK_RETURN);
        push_key(SDLK_ESCAPE);
        push_key(SDLK_SPACE);
        push_key(SDLK_BACKSPACE);
        SDL_SetModState(KMOD_NONE);
        return true;
      case 3:
        push_key(SDLK_a);
        return true;
      case 4:
        push_text("ab");
        push_key(SDLK_TAB);
        push_key(SDLK_TAB, KMOD_LSHIFT);
        push_text("c");
        push_key(SDLK_RETURN);
        return true;
      default:
        // The fifth frame only records what case 4 pushed, then stops the loop.
        return false;
    }
  });
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen[0].events.empty());

  // One event per key or click, in the order they came; text joins the text before it.
  const FrameInput& second = seen[1];
  // Five pushes make three events: the repeated Tab is left out and the two texts become one.
  ASSERT_EQ(second.events.size(), 3u);
  EXPECT_TRUE(second.events[0].enter && second.events[0].any_key);  // keypad Enter
  EXPECT_EQ(second.events[1].typed, U"a\u00e9\u20ac");
  EXPECT_FALSE(second.events[1].any_key);
  EXPECT_TRUE(second.events[2].left_pressed);
  EXPECT_EQ(second.events[2].pointer_x, 12);
  EXPECT_EQ(second.events[2].pointer_y, 34);
  EXPECT_FALSE(second.went_down(&InputEvent::tab));  // auto-repeat is not a key going down
  EXPECT_EQ(second.pointer_x, 12);
  EXPECT_TRUE(second.shift_held);

  const FrameInput& third = seen[2];
  ASSERT_EQ(third.events.size(), 4u);
  EXPECT_TRUE(third.events[0].enter);
  EXPECT_TRUE(third.events[1].escape);
  EXPECT_TRUE(third.events[2].space);
  EXPECT_TRUE(third.events[3].backspace);
  EXPECT_FALSE(third.went_down(&InputEvent::left_pressed));  // presses last one frame
  EXPECT_FALSE(third.shift_held);
  EXPECT_EQ(third.pointer_x, 12);  // the pointer stays where it was
  EXPECT_EQ(third.events[0].pointer_x, 12);

  const FrameInput& fourth = seen[3];
  // A letter key without a text event sets any_key alone, and none of the flags for named keys.
  ASSERT_EQ(fourth.events.size(), 1u);
  EXPECT_TRUE(fourth.events[0].any_key);
  EXPECT_FALSE(fourth.events[0].enter || fourth.events[0].escape || fourth.events[0].space ||
               fourth.events[0].tab || fourth.events[0].backspace);

  // A key pressed twice before the frame looks is there twice, each with its own Shift.
  const auto& fifth = seen[4].events;
  // Text joins only text directly before it: the two Tabs stand between "ab" and "c", so these
  // stay apart and five pushes give five events.
  ASSERT_EQ(fifth.size(), 5u);
  EXPECT_EQ(fifth[0].typed, U"ab");
  EXPECT_TRUE(fifth[1].tab && !fifth[1].shift_held);
  EXPECT_TRUE(fifth[2].tab && fifth[2].shift_held);
  EXPECT_EQ(fifth[3].typed, U"c");
  EXPECT_TRUE(fifth[4].enter);
}

// Works on plain values and needs no window: first discard() on one event, then on a whole frame's
// input.
TEST_F(WindowTest, DiscardDropsThisFramesPressesButNotHeldKeys) {
  FrameInput input;
  InputEvent event;
  event.left_pressed = event.escape = event.enter = event.space = event.tab = true;
  event.backspace = event.any_key = event.shift_held = true;
  event.typed = U"abc";
  event.pointer_x = 5;
  // The copy is emptied while the full event is kept for the list below.
  InputEvent one = event;
  one.discard();
  EXPECT_FALSE(one.left_pressed || one.escape || one.enter || one.space || one.tab ||
               one.backspace || one.any_key);
  EXPECT_TRUE(one.typed.empty());
  EXPECT_TRUE(one.shift_held);
  EXPECT_EQ(one.pointer_x, 5);

  input.events = {event, event};
  // Differs from the events' own 5, so the check below shows that the frame's own pointer position
  // is the one kept.
  input.pointer_x = 7;
  input.shift_held = true;
  input.discard();
  EXPECT_TRUE(input.events.empty());
  EXPECT_TRUE(input.shift_held);
  EXPECT_EQ(input.pointer_x, 7);
}

// The first frame drops keys, text and a click but keeps the pointer's movement; the second drops
// a close request, which must still end the loop.
TEST_F(WindowTest, DroppedQueuedInputReachesNoLaterFrameButPointerAndCloseStay) {
  auto window = open();
  ASSERT_TRUE(window) << window.error();
  std::vector<FrameInput> seen;
  window->run([&](Window& w) {
    seen.push_back(w.input());
    if (seen.size() == 1) {
      // What arrives while a frame blocks, then the frame drops it.
      push_key(SDLK_RETURN);
      push_text("x");
      push_click(40, 50);
      // Comes after the click at 40, 50, so the position that must survive the drop is 60, 70, the
      // last one queued.
      SDL_Event motion{};
      motion.type = SDL_MOUSEMOTION;
      motion.motion.x = 60;
      motion.motion.y = 70;
      SDL_PushEvent(&motion);
      w.drop_queued_input();
      return true;
    }
    if (seen.size() == 2) {
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
      w.drop_queued_input();
      return true;
    }
    // Reached only if the close request got lost. The loop then stops at four frames, so the test
    // fails on the count instead of hanging.
    return seen.size() < 4;
  });
  ASSERT_EQ(seen.size(), 2u);  // the close request survived the second drop
  EXPECT_TRUE(seen[1].events.empty());
  EXPECT_EQ(seen[1].pointer_x, 60);
  EXPECT_EQ(seen[1].pointer_y, 70);
}

// A hidden window still runs its frames, so their input and other work go on (an event wakes the
// wait at once), but presents nothing; shown again, its next frame is drawn.
TEST_F(WindowTest, AHiddenWindowKeepsTakingInputAndShowsAgain) {
  auto window = open();
  ASSERT_TRUE(window) << window.error();
  std::vector<std::pair<bool, FrameInput>> seen;
  window->run([&](Window& w) {
    // Records whether the window is shown before this frame changes it, so a call to set_shown
    // appears in the next entry: hidden in frame 1 gives false in seen[1], shown in frame 3 gives
    // true in seen[3].
    seen.emplace_back(w.shown(), w.input());
    switch (seen.size()) {
      case 1:
        w.set_shown(false);
        return true;
      case 2:
        // Pushed while the window is hidden and read by the next frame, which is hidden too, so
        // input is seen to arrive without the window showing.
        push_key(SDLK_TAB);
        return true;
      case 3:
        w.set_shown(true);
        return true;
      default:
        return false;
    }
  });
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[0].first);
  EXPECT_FALSE(seen[1].first);
  EXPECT_FALSE(seen[2].first);
  EXPECT_TRUE(seen[2].second.went_down(&InputEvent::tab));
  EXPECT_TRUE(seen[3].first);
}

TEST_F(WindowTest, CloseRequestEndsTheLoopBeforeAnotherFrame) {
  auto window = open();
  ASSERT_TRUE(window) << window.error();
  int frames = 0;
  window->run([&](Window&) {
    ++frames;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    // The callback asks to go on, so only the close request can end the loop after one frame.
    return true;
  });
  EXPECT_EQ(frames, 1);
}

TEST_F(WindowTest, SavesTheFrameAsPngAndFailsCleanlyWithoutTheFolder) {
  auto window = open(320, 200);
  ASSERT_TRUE(window) << window.error();
  const auto good = temp_.path() / "frame.png";
  // The folder "missing" is never made, and save_png must report that rather than create it.
  const auto bad = temp_.path() / "missing" / "frame.png";
  std::expected<void, std::string> saved, failed;
  window->run([&](Window& w) {
    // Drawing and saving happen inside the same frame, before the callback returns.
    w.canvas().clear(screen::palette::GOLD);
    saved = w.save_png(good);
    failed = w.save_png(bad);
    return false;
  });
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_FALSE(std::filesystem::exists(bad));
  std::ifstream in(good, std::ios::binary);
  std::string head(24, '\0');
  // These 24 bytes are enough: eight of PNG signature, eight of length and type of the first
  // chunk, then width at 16 and height at 20, four bytes each with the highest first.
  in.read(head.data(), 24);
  EXPECT_EQ(head.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // The casts to unsigned char matter where char is signed: the height 200 is the byte 0xC8, which
  // would otherwise widen to -56 and spoil the other bits.
  const auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(head[at]) << 24) |
           (static_cast<unsigned char>(head[at + 1]) << 16) |
           (static_cast<unsigned char>(head[at + 2]) << 8) |
           static_cast<unsigned char>(head[at + 3]);
  };
  EXPECT_EQ(be32(16), 320);
  EXPECT_EQ(be32(20), 200);
}

// Bytes that are no picture or font, and no bytes at all, must both come back as errors.
TEST_F(WindowTest, TexturesAndFontsFromBytes) {
  auto window = open();
  ASSERT_TRUE(window) << window.error();
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n',
                                          ' ', 'i', 'm', 'a', 'g', 'e'};
  EXPECT_FALSE(window->load_texture(junk));
  EXPECT_FALSE(window->load_texture({}));
  EXPECT_FALSE(window->load_font(junk));
  EXPECT_FALSE(window->load_font({}));
}

TEST_F(WindowTest, AMinimumSizeGrowsASmallerWindow) {
  auto window = open(320, 200);
  ASSERT_TRUE(window) << window.error();
  // Set before the loop starts, so the very first frame must already see the larger size.
  window->set_minimum_size(600, 360);
  window->run([&](Window& w) {
    EXPECT_EQ(w.width(), 600);
    EXPECT_EQ(w.height(), 360);
    return false;
  });
}

TEST_F(WindowTest, PicturesAreSampledLinearlyWhenStretched) {
  // A picture of two pixels, black and white, made by saving a frame of a 2 x 1 window.
  const auto png = temp_.path() / "two.png";
  {
    // The small window lives only in this inner block and is gone before the larger one opens; the
    // PNG file carries the picture across.
    auto tiny = open(2, 1);
    ASSERT_TRUE(tiny) << tiny.error();
    tiny->run([&](Window& w) {
      w.canvas().clear(Colour{0, 0, 0, 255});
      // Covers only the right-hand pixel, leaving the left one black.
      w.canvas().fill_rect({1, 0, 1, 1}, WHITE);
      EXPECT_TRUE(w.save_png(png));
      return false;
    });
  }
  std::ifstream in(png, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  auto window = open(200, 10);
  ASSERT_TRUE(window) << window.error();
  std::expected<Image, std::string> frame;
  window->run([&](Window& w) {
    auto texture = w.load_texture(bytes);
    EXPECT_TRUE(texture) << (texture ? "" : texture.error());
    if (!texture) return false;
    w.canvas().texture(*texture, {0, 0, 200, 10}, WHITE);
    // Read back after the drawing and within the same frame, as the pixels are needed for the
    // checks after the loop.
    frame = w.read_frame();
    return false;
  });
  ASSERT_TRUE(frame) << frame.error();
  // Reads the red byte of a pixel in row 5, the middle of the ten, at three bytes a pixel: x = 10
  // is at (1000 + 10) * 3 = 3030. One channel is enough for a grey picture.
  const auto grey = [&](int x) { return frame->rgb[(5 * 200 + x) * 3]; };
  // Flat ends, a ramp between the two texel centres (x 50 to 150): no step in the middle.
  EXPECT_LT(grey(10), 8);
  EXPECT_GT(grey(190), 247);
  // The expected ramp gives about (90.5 - 50) / 100 * 255 = 103 at x = 90 and 154 at x = 110.
  // Sampling the nearest pixel would give 0 and 255 and miss these ranges.
  EXPECT_GT(grey(90), 80);
  EXPECT_LT(grey(90), 128);
  EXPECT_GT(grey(110), 128);
  EXPECT_LT(grey(110), 175);
}

// At scale 1.5, size 13 gives 19.5 and so 20, while 14 gives exactly 21 and stays there.
TEST(PixelSize, WarmSizesAreScaledRoundedUpAndCapped) {
  const int sizes[] = {13, 14, 15, 16, 18, 20, 22, 28};
  const struct {
    float scale;
    int expected[8];
  } cases[] = {{1, {13, 14, 15, 16, 18, 20, 22, 28}},
               {2, {26, 28, 30, 32, 36, 40, 44, 56}},
               {1.5f, {20, 21, 23, 24, 27, 30, 33, 42}}};
  for (const auto& c : cases) {
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(scaled_pixel_size(static_cast<float>(sizes[i]), c.scale), c.expected[i]);
    }
  }
  // 42 * 10000 is 420000, far over the cap.
  EXPECT_EQ(scaled_pixel_size(42, 10000), 65535);
  EXPECT_EQ(ascii_characters().size(), 255u);
  EXPECT_EQ(ascii_characters().back(), U'\u00fe');
}

}  // namespace
}  // namespace launcher::gfx
