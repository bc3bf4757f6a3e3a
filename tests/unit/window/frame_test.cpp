// The frame logic around the forms: layout, Escape, draining a job's events, the ready screen.
#include "window.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "frame_support.hpp"

namespace launcher {
namespace {

using screen::Control;

using namespace std::chrono_literals;
using testing::click;
using testing::click_in;
using testing::keys;
using testing::Outside;
using testing::press;
using testing::sample_ready;
using testing::typing;

// Runs the frame logic one frame at a time against a single WindowState, with the outside calls
// recorded. `outside` must stay declared before `effects`: members are built in that order, and
// the effects hold lambdas that point back into `outside`.
class Loop : public ::testing::Test {
 protected:
  AfterFrame step(Frame f) { return frame(state, f, effects); }
  // Starts a job the way the form does and hands back its sending end.
  Sender& running() {
    // Sets the job directly, without going through a form, so no label, message or focus changes.
    // The recorder still counts this input as a started job. The returned reference points into a
    // vector, so it holds only until another job is started.
    state.job = effects.work(input::Saved{});
    return outside.jobs.last();
  }

  Outside outside;
  Effects effects = outside.effects();
  WindowState state;
};

// The expected scale is the smaller of width / 1000 and height / 600, and the space left over is
// split evenly between both sides. For 2000 x 600 that is min(2, 1) = 1 with 1000 units spare, so
// 500 left and right.
TEST(Layout, FitsTheDesignSpaceAndMapsThePointer) {
  EXPECT_EQ(gfx::fit(1000, 600).scale, 1.0f);
  EXPECT_EQ(gfx::fit(1000, 600).margin, (gfx::Vec2{0, 0}));
  const gfx::Layout wide = gfx::fit(2000, 600);  // Night bands left and right
  EXPECT_EQ(wide.scale, 1.0f);
  EXPECT_EQ(wide.margin, (gfx::Vec2{500, 0}));
  const gfx::Layout tall = gfx::fit(1000, 1200);
  EXPECT_EQ(tall.margin, (gfx::Vec2{0, 300}));
  const gfx::Layout big = gfx::fit(2000, 1200);
  EXPECT_EQ(big.scale, 2.0f);
  EXPECT_EQ(big.margin, (gfx::Vec2{0, 0}));
  EXPECT_EQ(gfx::fit(0, 0).scale, 1.0f);  // a window of no size maps nothing to infinity

  WindowState state;
  Outside outside;
  // The pointer is mapped back by taking off the margin and dividing by the scale. Here the scale
  // is 2 with no margin, so (400, 900) becomes (200, 450).
  Frame f{{}, 2000, 1200, std::chrono::steady_clock::now()};
  f.input.pointer_x = 400;
  f.input.pointer_y = 900;
  frame(state, f, outside.effects());
  EXPECT_EQ(state.mouse, (gfx::Vec2{200, 450}));
  // Scale 1 with a margin of 500: 570 - 500 = 70.
  Frame banded{{}, 2000, 600, std::chrono::steady_clock::now()};
  banded.input.pointer_x = 570;
  frame(state, banded, outside.effects());
  EXPECT_EQ(state.mouse.x, 70.0f);
}

// A failed job ends and puts the focus where typing is needed next: on the password if a name is
// known, otherwise on the name.
TEST_F(Loop, FailedFocusesPasswordWhenANameIsThere) {
  state.username = "pobbin";
  running().send(event::Failed{message::CHECK_USERNAME_AND_PASSWORD});
  EXPECT_EQ(step(keys()), AfterFrame::Draw);
  EXPECT_FALSE(state.job);
  EXPECT_EQ(state.message, message::CHECK_USERNAME_AND_PASSWORD);
  EXPECT_EQ(state.focus, Control::Password);

  state.username.clear();
  // Start from a focus that is neither outcome, so the check below proves that the frame moved it.
  state.focus = Control::Secondary;
  running().send(event::Failed{message::SIGN_IN_SERVICE_UNAVAILABLE});
  step(keys());
  EXPECT_EQ(state.focus, Control::Username);
}

// Events are drained in the order they were sent, all four within one frame. Player replaces the
// typed name and leaves the account form at once, so a later failure lands on the sign-in form
// with that name.
TEST_F(Loop, PlayerThenFailedKeepsTheNameAndShowsTheSignInForm) {
  state.registering = true;
  state.username = "typed";
  Sender& job = running();
  job.send(event::Progress{label::SIGNING_IN, 0});
  job.send(event::Player{"Pobbin"});
  job.send(event::Progress{label::CHECKING_FOR_UPDATES, 0});
  job.send(event::Progress{label::DOWNLOADING_GAME, 0.25f});
  step(keys());
  EXPECT_TRUE(state.job);
  EXPECT_EQ(state.username, "Pobbin");
  EXPECT_FALSE(state.registering);
  EXPECT_EQ(state.label, label::DOWNLOADING_GAME);  // the last one read wins
  EXPECT_EQ(state.fraction, 0.25f);

  // A Notice sets the message but is not final: the job goes on, and only Failed below ends it.
  job.send(event::Notice{message::COULD_NOT_SAVE_LOGIN});
  step(keys());
  EXPECT_TRUE(state.job);
  EXPECT_EQ(state.message, message::COULD_NOT_SAVE_LOGIN);

  job.send(event::Failed{message::DOWNLOAD_INTERRUPTED});
  step(keys());
  EXPECT_FALSE(state.job);
  EXPECT_EQ(state.username, "Pobbin");
  EXPECT_EQ(state.focus, Control::Password);
  EXPECT_EQ(state.message, message::DOWNLOAD_INTERRUPTED);
}

// SignedOut is final like Failed, but it leaves nothing behind: the name and the old message both
// go, so the focus falls on the name field.
TEST_F(Loop, SignedOutEmptiesNameAndMessage) {
  state.username = "pobbin";
  state.message = message::COULD_NOT_REMOVE_LOGIN;
  running().send(event::SignedOut{});
  step(keys());
  EXPECT_FALSE(state.job);
  EXPECT_EQ(state.username, "");
  EXPECT_TRUE(state.message.empty());
  EXPECT_EQ(state.focus, Control::Username);
}

// The state starts without a name, so "pobbin" can only come from the ticket inside the Ready
// event. The job ends in the same frame, which is why the drawing gets a ready screen and no
// progress.
TEST_F(Loop, ReadyBringsTheReadyScreen) {
  state.registering = true;
  running().send(sample_ready());
  step(keys());
  EXPECT_FALSE(state.job);
  ASSERT_TRUE(state.ready);
  EXPECT_EQ(state.ready->version, "0.1.6");
  EXPECT_EQ(state.username, "pobbin");
  EXPECT_FALSE(state.registering);
  EXPECT_EQ(state.focus, Control::Password);
  const auto inputs = draw_inputs(state, {});
  ASSERT_TRUE(inputs.ready);
  EXPECT_EQ(inputs.ready->player, "pobbin");
  EXPECT_FALSE(inputs.progress);
}

// The Progress queued ahead of it does not hold up the closing: both events are read in one frame,
// and HandedOver decides the result.
TEST_F(Loop, HandedOverClosesTheLauncher) {
  Sender& job = running();
  job.send(event::Progress{label::RESTARTING_LAUNCHER, 0});
  job.send(event::HandedOver{});
  EXPECT_EQ(step(keys()), AfterFrame::Close);
}

// A closed channel is not taken for a failure. The first frame reads the queued Progress, the
// second finds nothing more to read, and the job and its label stay as they were.
TEST_F(Loop, AJobGoneWithoutAFinalEventKeepsTheProgressScreen) {
  {
    // Moved out of the recorder so that the sending end is destroyed at the end of this block.
    // Left in the recorder's vector, it would keep the channel open for the whole test.
    Sender job = std::move(running());
    job.send(event::Progress{label::VERIFYING_GAME_FILES, 0});
  }
  step(keys());
  step(keys());
  EXPECT_TRUE(state.job);
  EXPECT_EQ(state.label, label::VERIFYING_GAME_FILES);
  // Escape still leaves.
  EXPECT_EQ(step(press(&gfx::InputEvent::escape)), AfterFrame::Close);
}

// Each of these inputs would do something on an idle form: type a name, move the focus or press
// the main button. The one started job counted below is that of running() itself.
TEST_F(Loop, InputWhileAJobRunsIsDiscarded) {
  running();
  state.focus = Control::Username;
  step(typing(U"abc"));
  step(press(&gfx::InputEvent::tab));
  step(click_in(screen::region::SIGN_IN_PRIMARY, 80, 28));
  EXPECT_EQ(state.username, "");
  EXPECT_EQ(state.focus, Control::Username);
  EXPECT_EQ(outside.jobs.started.size(), 1u);
  const auto inputs = draw_inputs(state, {});
  ASSERT_TRUE(inputs.progress);
  EXPECT_EQ(inputs.progress->label, label::SIGNING_IN);
}

// Closing also drops the receiving end held by the state, so the job's next send() returns false.
// That is how a job can tell that nobody listens any more.
TEST_F(Loop, EscapeWhileAJobRunsClosesAndAbandonsIt) {
  state.registering = true;  // even from the account form
  Sender& job = running();
  EXPECT_EQ(step(press(&gfx::InputEvent::escape)), AfterFrame::Close);
  EXPECT_FALSE(state.job);
  EXPECT_FALSE(job.send(event::SignedOut{}));  // the job's later events are lost
}

TEST_F(Loop, EscapeOnTheReadyScreenCloses) {
  state.ready = sample_ready();
  EXPECT_EQ(step(press(&gfx::InputEvent::escape)), AfterFrame::Close);
  EXPECT_TRUE(outside.start_calls.empty());
}

// The check and the start get the path and artifact that came with Ready. The ticket travels
// beside the arguments and is not among them. The ready state outlives the Close result, so the
// test can still compare against it.
TEST_F(Loop, EnterPlaysAfterCheckingTheGameFile) {
  state.ready = sample_ready();
  EXPECT_EQ(step(press(&gfx::InputEvent::enter)), AfterFrame::Close);
  ASSERT_EQ(outside.intact_calls.size(), 1u);
  EXPECT_EQ(outside.intact_calls[0].first, state.ready->game_artifact);
  EXPECT_EQ(outside.intact_calls[0].second, "/install/game-file");
  ASSERT_EQ(outside.start_calls.size(), 1u);
  EXPECT_EQ(outside.start_calls[0].program, "/install/game-file");
  EXPECT_EQ(outside.start_calls[0].arguments,
            (std::vector<std::string>{"--multiplayer", "--ticket-stdin"}));
  EXPECT_EQ(outside.start_calls[0].ticket, state.ready->game_ticket);
}

TEST_F(Loop, ClickOnPlayPlaysAndSpaceOrOtherClicksDoNothing) {
  state.ready = sample_ready();
  step(press(&gfx::InputEvent::space));
  step(click(60, 400));
  step(click(300, 470));  // between PLAY and "Log out"
  EXPECT_TRUE(state.ready);
  EXPECT_TRUE(outside.intact_calls.empty());
  // Without offsets the click lands on the far corner, so this also checks that the edge counts as
  // part of PLAY.
  EXPECT_EQ(step(click_in(screen::region::PLAY)), AfterFrame::Close);
}

// The recorder returns before noting a start when the file is not intact, so an empty start_calls
// shows that nothing ran. The ready screen is given up for the form, which keeps the name and
// shows the reason.
TEST_F(Loop, PlayRefusesAnAlteredGameFile) {
  state.ready = sample_ready();
  state.username = "pobbin";
  outside.intact_result = false;
  EXPECT_EQ(step(press(&gfx::InputEvent::enter)), AfterFrame::Draw);
  EXPECT_TRUE(outside.start_calls.empty());
  EXPECT_FALSE(state.ready);
  EXPECT_EQ(state.message, message::RELEASE_VERIFICATION_FAILED);
  EXPECT_EQ(state.username, "pobbin");
}

// Here the file passes the check and the start itself fails. The outcome is the same as for an
// altered file: back to the form, with the message that the start returned.
TEST_F(Loop, PlayShowsTheStartFailure) {
  state.ready = sample_ready();
  outside.start_result = std::unexpected(message::COULD_NOT_START_UPDATE);
  EXPECT_EQ(step(press(&gfx::InputEvent::enter)), AfterFrame::Draw);
  EXPECT_FALSE(state.ready);
  EXPECT_EQ(state.message, message::COULD_NOT_START_UPDATE);
}

// Time comes from the frame's own `now`, so nothing has to wait. The limit is inclusive: at
// 829.999 seconds Enter still plays, at 830 the screen is gone.
TEST_F(Loop, ReadyScreenExpiresAfter830Seconds) {
  const auto began = std::chrono::steady_clock::now();
  state.ready = sample_ready(began);
  EXPECT_EQ(step(keys({}, began + 829s + 999ms)), AfterFrame::Draw);
  EXPECT_TRUE(state.ready);
  const gfx::InputEvent enter = testing::key(&gfx::InputEvent::enter);
  EXPECT_EQ(step(keys({enter}, began + 829s + 999ms)), AfterFrame::Close);  // still plays

  state.ready = sample_ready(began);
  EXPECT_EQ(step(keys({enter}, began + 830s)),
            AfterFrame::Draw);  // expired before Play is looked at
  EXPECT_FALSE(state.ready);
  EXPECT_EQ(state.message, message::SESSION_EXPIRED_PLEASE_LOG_IN);  // no vault
  EXPECT_FALSE(state.job);
  // The one start is the Enter at 829.999 seconds; the Enter at 830 added none.
  EXPECT_EQ(outside.start_calls.size(), 1u);
}

// Logging out empties the form in every case here, but the LogOut job runs only for a plain start
// and "--resume". With the other arguments the screen changes and no job is started.
TEST_F(Loop, LogOutStartsAJobOnlyWhenTheArgumentAllowsIt) {
  for (const char* argument : {"", "--resume"}) {
    SCOPED_TRACE(argument);
    // The recorder outlives each pass while the state is made anew, so its list is emptied to let
    // the count below speak for this argument alone.
    outside.jobs.started.clear();
    state = WindowState{};
    state.argument = argument;
    state.ready = sample_ready();
    state.username = "pobbin";
    state.focus = Control::Password;
    step(click_in(screen::region::LOG_OUT, 72, 20));
    EXPECT_FALSE(state.ready);
    EXPECT_EQ(state.username, "");
    EXPECT_EQ(state.focus, Control::Username);
    EXPECT_EQ(state.label, label::LOGGING_OUT);
    ASSERT_EQ(outside.jobs.started.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<input::LogOut>(outside.jobs.started[0]));
    EXPECT_TRUE(state.job);
  }
  for (const char* argument : {"--login-stdin", "anything"}) {
    SCOPED_TRACE(argument);
    outside.jobs.started.clear();
    state = WindowState{};
    state.argument = argument;
    state.ready = sample_ready();
    state.username = "pobbin";
    state.message = message::COULD_NOT_SAVE_LOGIN;
    // Offset (0, 0) is the near corner, which belongs to the button as well.
    step(click_in(screen::region::LOG_OUT, 0, 0));
    EXPECT_FALSE(state.ready);
    EXPECT_FALSE(state.job);
    EXPECT_TRUE(outside.jobs.started.empty());
    EXPECT_EQ(state.username, "");
    EXPECT_TRUE(state.message.empty());
  }
}

// The preview arguments supply their own picture data: this state has neither a job nor a ready
// screen, yet both are drawn.
TEST(DrawInputs, PreviewsShowTheirFixedScreens) {
  WindowState state;
  state.argument = "--preview-update";
  auto inputs = draw_inputs(state, {});
  ASSERT_TRUE(inputs.progress);
  EXPECT_EQ(inputs.progress->label, label::DOWNLOADING_GAME);
  EXPECT_EQ(inputs.progress->fraction, 0.64f);

  state.argument = "--preview-ready";
  inputs = draw_inputs(state, {});
  ASSERT_TRUE(inputs.ready);
  EXPECT_EQ(inputs.ready->player, "pobbin");
  EXPECT_EQ(inputs.ready->version, "0.1.6");

  // Without a preview argument the inputs follow the state. The secret fields are checked by
  // length, 6 for "secret" and 3 for "abc", and the second argument comes back as the margin.
  state.argument.clear();
  state.password = "secret";
  state.confirm = "abc";
  inputs = draw_inputs(state, {3, 4});
  EXPECT_EQ(inputs.password_len, 6u);
  EXPECT_EQ(inputs.confirm_len, 3u);
  EXPECT_EQ(inputs.margin, (gfx::Vec2{3, 4}));
  EXPECT_FALSE(inputs.progress);
  EXPECT_FALSE(inputs.ready);
}

// The end time is inclusive: 2.09 is still too early and 2.1 is over. A key or a click ends the
// splash even at time 0.
TEST(Splash, EndsAtTheTimeOrOnAClickOrKey) {
  gfx::FrameInput idle;
  EXPECT_FALSE(splash_over(2.09, idle));
  EXPECT_TRUE(splash_over(2.1, idle));
  EXPECT_TRUE(splash_over(0, keys({testing::key(&gfx::InputEvent::any_key)}).input));
  EXPECT_TRUE(splash_over(0, click(5, 5).input));

  // Only a plain start and the splash's own preview show it; "--preview" does not, although it is
  // the beginning of "--preview-studio".
  EXPECT_TRUE(shows_splash(""));
  EXPECT_TRUE(shows_splash("--preview-studio"));
  EXPECT_FALSE(shows_splash("--resume"));
  EXPECT_FALSE(shows_splash("--preview"));
}

}  // namespace
}  // namespace launcher
