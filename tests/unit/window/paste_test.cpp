// Paste into the form through the real window facility (SDL's offscreen driver): the clipboard is
// set through SDL, the paste keys are real key events, and the frame logic takes the frame's input
// as the launcher does.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>

#include "forms.hpp"
#include "frame_support.hpp"
#include "gfx/window.hpp"
#include "support/sdl_events.hpp"
#include "window.hpp"

namespace launcher {
namespace {

using quillmere::test::push_key;
using quillmere::test::push_text;

struct Keys {
  SDL_Keycode key;
  Uint16 mod;
};
constexpr Keys CTRL_V{SDLK_v, KMOD_LCTRL};
constexpr Keys SHIFT_INSERT{SDLK_INSERT, KMOD_RSHIFT};

class Paste : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    gfx::WindowSettings settings;
    settings.title = "paste";
    auto opened = gfx::Window::open(settings);
    ASSERT_TRUE(opened) << opened.error();
    window_.emplace(std::move(*opened));
  }

  // Runs one frame of the form after `push` queued its events, the frame's input gathered by the
  // window from them.
  void frame_after(const std::function<void()>& push) {
    int frames = 0;
    window_->run([&](gfx::Window& w) {
      if (frames++ == 0) {
        push();
        return true;  // the events reach the next frame's input
      }
      Frame current{w.input(), w.width(), w.height(), std::chrono::steady_clock::now()};
      frame(state, current, effects);
      return false;
    });
  }
  void paste(const char* clipboard, Keys keys = CTRL_V) {
    ASSERT_EQ(SDL_SetClipboardText(clipboard), 0) << SDL_GetError();
    frame_after([&] { push_key(keys.key, keys.mod); });
  }

  std::optional<gfx::Window> window_;
  testing::Outside outside;
  Effects effects = outside.effects();
  WindowState state;
};

TEST_F(Paste, ClipboardTextFollowsTheFieldsRules) {
  const struct {
    const char* what;
    bool registering;
    screen::Control focus;
    std::string before;
    std::string clipboard;
    Keys keys;
    std::string after;
  } cases[] = {
      {"a long name is cut at the limit", false, screen::Control::Username, "",
       "abcdefghijklmnopqrstuvwxyz", CTRL_V, "abcdefghijklmnopqrst"},
      {"the limit counts what the field held", false, screen::Control::Username,
       std::string(18, 'x'), "abc", CTRL_V, std::string(18, 'x') + "ab"},
      {"a full field takes nothing", false, screen::Control::Password, std::string(96, 'p'), "more",
       CTRL_V, std::string(96, 'p')},
      {"a long password is cut at the limit", false, screen::Control::Password, "",
       std::string(200, '#'), CTRL_V, std::string(96, '#')},
      {"refused characters are dropped", false, screen::Control::Username, "",
       "pob bin-42\xc3\xa9!", CTRL_V, "pobbin42"},
      {"line feeds are dropped", false, screen::Control::Password, "", "hunter\n2\r\n",
       SHIFT_INSERT, "hunter2"},
      {"tabs and other controls are dropped", true, screen::Control::Confirm, "",
       "a\tb\x7f"
       "c\x01",
       CTRL_V, "abc"},
      {"spaces stay in a password", true, screen::Control::Password, "", "  two words ", CTRL_V,
       "  two words "},
      {"an empty clipboard changes nothing", false, screen::Control::Username, "kept", "", CTRL_V,
       "kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state = WindowState{};
    state.registering = c.registering;
    state.focus = c.focus;
    std::string* field = c.focus == screen::Control::Username   ? &state.username
                         : c.focus == screen::Control::Password ? &state.password
                                                                : &state.confirm;
    *field = c.before;
    paste(c.clipboard.c_str(), c.keys);
    EXPECT_EQ(*field, c.after);
  }
}

TEST_F(Paste, PasteClearsTheMessageOnlyWhenACharacterIsTaken) {
  state.message = message::ENTER_PLAYER_NAME;
  paste("- -\n");
  EXPECT_EQ(state.message, message::ENTER_PLAYER_NAME);
  EXPECT_EQ(state.username, "");
  paste("ok");
  EXPECT_TRUE(state.message.empty());
  EXPECT_EQ(state.username, "ok");
}

TEST_F(Paste, PasteAndTypingKeepTheirOrderWithinAFrame) {
  ASSERT_EQ(SDL_SetClipboardText("cd"), 0);
  frame_after([] {
    push_text("ab");
    push_key(SDLK_v, KMOD_RCTRL);
    push_text("e");
  });
  EXPECT_EQ(state.username, "abcde");
}

TEST_F(Paste, OnlyThePasteKeysPasteAndNothingElseOfTheFormChanges) {
  ASSERT_EQ(SDL_SetClipboardText("pobbin"), 0);
  // V alone, Alt+V and Insert alone are no paste.
  frame_after([] {
    push_key(SDLK_v, KMOD_NONE);
    push_key(SDLK_v, KMOD_LALT);
    push_key(SDLK_INSERT, KMOD_NONE);
  });
  EXPECT_EQ(state.username, "");

  // A paste with the focus on a button types nowhere, and does not press it.
  state.focus = screen::Control::Primary;
  paste("pobbin");
  EXPECT_EQ(state.username, "");
  EXPECT_EQ(state.focus, screen::Control::Primary);
  EXPECT_TRUE(outside.jobs.started.empty());

  // A line feed in the clipboard is no Enter: the focus stays and nothing is submitted.
  state.focus = screen::Control::Username;
  paste("pobbin\n");
  EXPECT_EQ(state.username, "pobbin");
  EXPECT_EQ(state.focus, screen::Control::Username);
  EXPECT_FALSE(state.registering);
  EXPECT_TRUE(outside.jobs.started.empty());
  EXPECT_TRUE(state.message.empty());
}

// A password manager's auto-type: the whole login as key events that all reach one frame of the
// real window, and exactly that login is posted.
TEST_F(Paste, AutoTypedLoginWithinOneFrameIsPostedAsTyped) {
  frame_after([] {
    push_text("Ada_Quill");
    push_key(SDLK_TAB);
    push_text("correct horse 9");
    push_key(SDLK_RETURN);
  });
  ASSERT_EQ(outside.jobs.started.size(), 1u);
  const auto& sign_in = std::get<input::SignIn>(outside.jobs.started[0]);
  EXPECT_EQ(sign_in.login, (quillmere::Login{"Ada_Quill", "correct horse 9"}));
  EXPECT_EQ(sign_in.account, Account::Existing);
}

}  // namespace
}  // namespace launcher
