// Main-phase start-up: the vault and "Remember me", automatic sign-in, the session read from
// standard input, and the arguments that only look like previews; and the ready screen's expiry,
// which asks the same vault again.
#include "window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "frame_support.hpp"
#include "support/temp_folder.hpp"

namespace launcher {
namespace {

using screen::Control;

using testing::keys;
using testing::Outside;

// A temporary install root, removed at the end, where a test sets the "Remember me" file.
class TempRoot : public quillmere::test::TempFolder {
 public:
  TempRoot() : TempFolder("window-root") {}
  // Writes exactly these bytes, with no line end added, and replaces any earlier word. The stream
  // is a temporary, so the file is flushed and closed before the next statement reads it.
  void remember(std::string_view word) const {
    std::ofstream(path() / "remember-me", std::ios::binary) << word;
  }
};

// A pipe holding `bytes`, its write end closed; the read end stands for standard input.
class Pipe {
 public:
  // The bytes are written before anyone reads, so they must fit the pipe's buffer or write() would
  // block. Closing the write end lets a reader reach end of file instead of waiting. The checks
  // are EXPECT because ASSERT cannot be used in a constructor.
  explicit Pipe(std::string_view bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_ = fds[0];
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
  }
  ~Pipe() { ::close(read_); }
  int fd() const { return read_; }
  // Shows what the launcher left unread. One read of up to 256 bytes is enough for the short lines
  // checked with it, and a drained pipe gives an empty string.
  std::string rest() const {
    char buffer[256];
    const ssize_t n = ::read(read_, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int read_ = -1;
};

// Runs begin_main() on a temporary install root with recorded effects. The defaults of begin()
// stand for a terminal and no descriptor, so only tests that pass a Pipe offer any input.
class Startup : public ::testing::Test {
 protected:
  // Does not reset the state first; a test that needs a fresh one for a second start assigns
  // WindowState{} itself.
  void begin(std::string argument, bool terminal = true, int fd = -1) {
    state.argument = std::move(argument);
    begin_main(state, root.path(), terminal, fd, effects);
  }

  TempRoot root;
  Outside outside;
  Effects effects = outside.effects();
  WindowState state;
};

// The word "on" does two things: it ticks "Remember me" and starts a job from the saved login.
TEST_F(Startup, PlainStartSignsInByItselfWhenTheVaultSaysSo) {
  root.remember("on");
  begin("");
  ASSERT_TRUE(state.vault);
  EXPECT_TRUE(state.remember);
  ASSERT_EQ(outside.jobs.started.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<input::Saved>(outside.jobs.started[0]));
  EXPECT_TRUE(state.job);
  EXPECT_EQ(state.label, label::SIGNING_IN);
}

TEST_F(Startup, RememberFollowsTheFileWithoutSigningIn) {
  struct Case {
    const char* word;
    bool remember;
  };
  // Only the exact word "on" signs in. "on\n" has one byte too many, so it leaves the box ticked
  // but starts nothing, just like "signed-out"; "off" is the word that clears the tick.
  for (const Case c : {Case{"off", false}, Case{"signed-out", true}, Case{"on\n", true}}) {
    SCOPED_TRACE(c.word);
    root.remember(c.word);
    state = WindowState{};
    begin("");
    EXPECT_EQ(state.remember, c.remember);
    EXPECT_FALSE(state.job);
  }
  EXPECT_TRUE(outside.jobs.started.empty());
}

// The vault would allow automatic sign-in, so it is the argument that prevents it. Even the two
// options that read standard input start nothing here, because begin() reports a terminal. The
// leading space makes " --resume" a different argument.
TEST_F(Startup, OtherArgumentsNeverSignInByThemselves) {
  root.remember("on");
  for (const char* argument : {"--resume", "--login-stdin", "x", " --resume"}) {
    state = WindowState{};
    begin(argument);
  }
  EXPECT_TRUE(outside.jobs.started.empty());
}

TEST_F(Startup, NoInstallRootMeansNoVault) {
  state.argument = "";
  // Called directly because begin() passes a valid root each time. The error given in place of the
  // root is not shown to the player: the form comes up with no message.
  begin_main(state, std::unexpected(message::CHECK_PERMISSIONS), true, -1, effects);
  EXPECT_FALSE(state.vault);
  EXPECT_FALSE(state.remember);
  EXPECT_FALSE(state.job);
  EXPECT_TRUE(state.message.empty());
}

// Any argument that merely begins with "--preview" ticks the box, whatever the vault says, but it
// has no picture to save. The frame run here shows that the ordinary form follows and no job
// starts.
TEST_F(Startup, LookalikePreviewTicksRememberAndStartsNothing) {
  root.remember("off");
  begin("--previewX");
  EXPECT_TRUE(state.remember);
  EXPECT_FALSE(state.job);
  EXPECT_FALSE(state.registering);
  EXPECT_FALSE(preview_path(state.argument));
  Frame f = keys();
  EXPECT_EQ(frame(state, f, effects), AfterFrame::Draw);
  EXPECT_TRUE(outside.jobs.started.empty());

  // Too short to count: the plain rules apply.
  state = WindowState{};
  // One letter short of the prefix, so the "off" in the vault decides again.
  begin("--previe");
  EXPECT_FALSE(state.remember);
}

// Names must match in full and in case to give a picture path.
TEST_F(Startup, PreviewArgumentsAndTheirPictures) {
  EXPECT_EQ(preview_path("--preview"), std::filesystem::path("target/launcher.png"));
  EXPECT_EQ(preview_path("--preview-register"), std::filesystem::path("target/register.png"));
  EXPECT_EQ(preview_path("--preview-ready"), std::filesystem::path("target/ready.png"));
  EXPECT_EQ(preview_path("--preview-update"), std::filesystem::path("target/updating.png"));
  EXPECT_FALSE(preview_path("--preview-studio"));  // saved by the splash
  EXPECT_FALSE(preview_path("--Preview"));
  EXPECT_FALSE(preview_path(""));

  // No word was written to this root, so the tick comes from the argument.
  begin("--preview-register");
  EXPECT_TRUE(state.registering);
  EXPECT_TRUE(state.remember);
}

// The vault has automatic sign-in on, yet the single job started is the one for the login from the
// pipe. Its remember choice is Unchanged, so this login is not meant to alter what is saved.
TEST_F(Startup, LoginStdinStartsSignInWithTheSavedLoginUnchanged) {
  root.remember("on");
  Pipe in("{\"username\":\"pobbin\",\"password\":\"pw pw\"}\nnext line");
  begin("--login-stdin", false, in.fd());
  ASSERT_EQ(outside.jobs.started.size(), 1u);
  const auto& sign_in = std::get<input::SignIn>(outside.jobs.started[0]);
  EXPECT_EQ(sign_in.login, (quillmere::Login{"pobbin", "pw pw"}));
  EXPECT_EQ(sign_in.account, Account::Existing);
  EXPECT_EQ(sign_in.remember, RememberChoice::Unchanged);
  EXPECT_TRUE(state.job);
  EXPECT_EQ(in.rest(), "next line");  // only the one line is read
}

TEST_F(Startup, ResumeStartsResumeWithTheTicket) {
  const std::string ticket(64, 'f');
  // The line feed at the end matters: without it the line is not accepted.
  Pipe in("{\"username\":\"pobbin\",\"ticket\":\"" + ticket + "\"}\n");
  begin("--resume", false, in.fd());
  ASSERT_EQ(outside.jobs.started.size(), 1u);
  EXPECT_EQ(std::get<input::Resume>(outside.jobs.started[0]).game_ticket,
            (quillmere::GameTicket{"pobbin", ticket}));
}

// These values are hard to convert: a number beyond the range of a double, an integer of 400
// digits and an escaped lone surrogate. As nobody asks for "note", none of them may spoil the
// members that are needed.
TEST_F(Startup, ResumeSkipsUnknownMembersWhateverTheirValues) {
  const std::string ticket(64, 'f');
  for (const std::string& extra :
       {std::string("1e400"), std::string(400, '1'), std::string(R"("\ud800")")}) {
    Pipe in("{\"username\":\"pobbin\",\"note\":" + extra + ",\"ticket\":\"" + ticket + "\"}\n");
    // The recorder is not emptied between passes, so each pass checks that exactly one job was
    // added and looks at the last.
    const std::size_t before = outside.jobs.started.size();
    begin("--resume", false, in.fd());
    ASSERT_EQ(outside.jobs.started.size(), before + 1) << extra;
    EXPECT_EQ(std::get<input::Resume>(outside.jobs.started.back()).game_ticket,
              (quillmere::GameTicket{"pobbin", ticket}));
  }
}

// Bad input is dropped quietly: no job and no message, just the form. The first line lacks the
// password; the second ends without its line feed.
TEST_F(Startup, AFailedOrSkippedReadShowsThePlainForm) {
  {
    Pipe in("{\"username\":\"pobbin\"}\n");  // not a Login
    begin("--login-stdin", false, in.fd());
  }
  {
    Pipe in("{\"username\":\"pobbin\",\"ticket\":\"t\"}");  // no line feed
    begin("--resume", false, in.fd());
  }
  EXPECT_TRUE(outside.jobs.started.empty());
  EXPECT_TRUE(state.message.empty());

  // A terminal, or an argument that is not exactly the option, leaves standard input unread.
  const std::string line = "{\"username\":\"pobbin\",\"password\":\"pw\"}\n";
  {
    Pipe in(line);
    begin("--login-stdin", true, in.fd());
    // Getting the whole line back proves that not a single byte was taken.
    EXPECT_EQ(in.rest(), line);
  }
  {
    Pipe in(line);
    begin("--Login-stdin", false, in.fd());
    EXPECT_EQ(in.rest(), line);
  }
  EXPECT_TRUE(outside.jobs.started.empty());
}

// An expired ready screen signs in again from the saved login only where the launcher may use it
// on its own and the vault has automatic sign-in on; otherwise the form says the session expired.
TEST_F(Startup, AnExpiredReadyScreenSignsInAgainOnlyWithAutomaticSignIn) {
  using namespace std::chrono_literals;
  struct Case {
    const char* argument;
    const char* word;
    bool signs_in;
  };
  for (const Case c :
       {Case{"", "on", true}, Case{"--resume", "on", true}, Case{"--login-stdin", "on", false},
        Case{"", "signed-out", false}, Case{"", "off", false}}) {
    SCOPED_TRACE(std::string(c.argument) + " / " + c.word);
    root.remember(c.word);
    outside.jobs.started.clear();
    state = WindowState{};
    // The state is set up by hand because begin() with an empty argument and the word "on" would
    // already start a Saved job, before there is a ready screen to expire.
    state.argument = c.argument;
    state.vault.emplace(root.path());
    const auto began = std::chrono::steady_clock::now();
    state.ready = testing::sample_ready(began);
    // Left over from an earlier download on purpose, so that the checks below can tell that
    // signing in again starts with a new label and a fraction of 0.
    state.label = label::DOWNLOADING_GAME;
    state.fraction = 1;
    // Exactly 830 seconds is the first moment that counts as expired.
    Frame f = keys({}, began + 830s);
    EXPECT_EQ(frame(state, f, effects), AfterFrame::Draw);
    EXPECT_FALSE(state.ready);
    if (c.signs_in) {
      ASSERT_EQ(outside.jobs.started.size(), 1u);
      EXPECT_TRUE(std::holds_alternative<input::Saved>(outside.jobs.started[0]));
      EXPECT_TRUE(state.job);
      EXPECT_EQ(state.label, label::SIGNING_IN);
      EXPECT_EQ(state.fraction, 0.0f);
      EXPECT_TRUE(state.message.empty());
    } else {
      EXPECT_TRUE(outside.jobs.started.empty());
      EXPECT_FALSE(state.job);
      EXPECT_EQ(state.message, message::SESSION_EXPIRED_PLEASE_LOG_IN);
    }
  }
}

// Every field gets a value different from the expected one first, so a field that begin_main() did
// not reset would show up here.
TEST_F(Startup, ResetsTheFormForTheMainPhase) {
  state.username = "x";
  state.password = "y";
  state.message = message::PASSWORDS_DO_NOT_MATCH;
  state.focus = Control::Secondary;
  state.label = label::DOWNLOADING_GAME;
  state.fraction = 0.5f;
  begin("--preview");
  EXPECT_EQ(state.username, "");
  EXPECT_EQ(state.password, "");
  EXPECT_TRUE(state.message.empty());
  EXPECT_EQ(state.focus, Control::Username);
  EXPECT_EQ(state.label, label::SIGNING_IN);
  EXPECT_EQ(state.fraction, 0.0f);
}

}  // namespace
}  // namespace launcher
