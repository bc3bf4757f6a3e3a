// The sign-in and create-account forms, driven frame by frame through the frame logic.
#include "forms.hpp"

#include <gtest/gtest.h>

#include <string>

#include "frame_support.hpp"

namespace launcher {
namespace {

using screen::Control;
using testing::click;
using testing::click_in;
using testing::key;
using testing::keys;
using testing::Outside;
using testing::press;
using testing::typed;
using testing::typing;

// Feeds scripted input to the frame logic and checks what it leaves in the window state and which
// jobs it starts. A test sets up the state directly, runs frames through step(), then reads back
// focus, field texts, message and the recorded jobs. State and job list carry over from one step
// to the next within a test, so later expectations build on earlier frames. The last test calls
// the password check directly, without a frame.
class Form : public ::testing::Test {
 protected:
  AfterFrame step(Frame f) { return frame(state, f, effects); }
  void type(std::u32string text) { step(typing(std::move(text))); }
  // Writes the focus straight into the state without running a frame, so nothing else changes.
  void focus_on(Control control) { state.focus = control; }

  // Must stay declared before effects, which is initialised from it; members are constructed in
  // declaration order.
  Outside outside;
  Effects effects = outside.effects();
  WindowState state;
};

TEST_F(Form, FieldsDropCharactersBeyondTheirByteLimit) {
  // A new state has its focus on the Username field, so no focus_on is needed. The 21st character
  // is dropped and the first 20 stay; the text is not refused as a whole.
  type(std::u32string(21, U'a'));
  EXPECT_EQ(state.username, std::string(20, 'a'));

  focus_on(Control::Password);
  type(std::u32string(97, U'p'));
  EXPECT_EQ(state.password, std::string(96, 'p'));

  state.registering = true;
  focus_on(Control::Confirm);
  // Fills the field exactly, then types one more in a separate frame: the limit counts what the
  // field already holds, not what one frame brings.
  type(std::u32string(96, U'c'));
  type(U"d");
  EXPECT_EQ(state.confirm, std::string(96, 'c'));
}

TEST_F(Form, EachFieldAcceptsOnlyItsCharacters) {
  state.registering = true;
  // Letters, digits and the underscore stay. The space, the hyphen and the accented letter are
  // skipped one by one, and the characters after them still arrive.
  type(U"ab c-d_9\u00e9Z");
  EXPECT_EQ(state.username, "abcd_9Z");

  focus_on(Control::Password);
  // Passwords take printable ASCII including the space, from which the tab, the accented letter
  // and DEL (007f) are left out.
  type(U"a b~\t\u00e9\u007f!");
  EXPECT_EQ(state.password, "a b~!");

  focus_on(Control::Confirm);
  // Leading spaces are kept, since they are part of the password.
  type(U"  x");
  EXPECT_EQ(state.confirm, "  x");
}

TEST_F(Form, TypingOrBackspaceClearsTheMessageButARefusedCharacterDoesNot) {
  state.message = message::ENTER_PLAYER_NAME;
  // A hyphen is not allowed in a name, so the field does not change and the message stays.
  type(U"-");
  EXPECT_EQ(state.message, message::ENTER_PLAYER_NAME);
  type(U"x");
  EXPECT_TRUE(state.message.empty());
  EXPECT_EQ(state.username, "x");

  state.message = message::ENTER_PLAYER_NAME;
  step(press(&gfx::InputEvent::backspace));
  EXPECT_EQ(state.username, "");
  EXPECT_TRUE(state.message.empty());

  // Backspace in an empty field only clears the message.
  state.message = message::ENTER_PLAYER_NAME;
  step(press(&gfx::InputEvent::backspace));
  EXPECT_EQ(state.username, "");
  EXPECT_TRUE(state.message.empty());
}

TEST_F(Form, TabWalksTheControlsBothWays) {
  // Starts from Username and ends there again, so the walk wraps round. Confirm is missing from
  // the sign-in form's order.
  for (Control expected : {Control::Password, Control::Primary, Control::Secondary,
                           Control::Remember, Control::Username}) {
    step(press(&gfx::InputEvent::tab));
    EXPECT_EQ(state.focus, expected);
  }
  // Shift+Tab from the Username field reaches "Remember me", on either form.
  step(press(&gfx::InputEvent::tab, true));
  EXPECT_EQ(state.focus, Control::Remember);
  state.registering = true;
  // Focus is still on Remember from the step before, so the first Tab wraps to Username. Confirm
  // now sits between Password and Primary.
  for (Control expected : {Control::Username, Control::Password, Control::Confirm, Control::Primary,
                           Control::Secondary, Control::Remember}) {
    step(press(&gfx::InputEvent::tab));
    EXPECT_EQ(state.focus, expected);
  }
  step(press(&gfx::InputEvent::tab, true));
  EXPECT_EQ(state.focus, Control::Secondary);
  focus_on(Control::Username);
  step(press(&gfx::InputEvent::tab, true));
  EXPECT_EQ(state.focus, Control::Remember);
}

TEST_F(Form, RememberMeFlipsByClickSpaceOrEnterWithoutMovingFocus) {
  focus_on(Control::Password);
  step(click_in(screen::region::SIGN_IN_REMEMBER, 30, 14));
  EXPECT_TRUE(state.remember);
  EXPECT_EQ(state.focus, Control::Password);

  focus_on(Control::Remember);
  step(press(&gfx::InputEvent::space));
  EXPECT_FALSE(state.remember);
  // Enter on this control flips it instead of submitting, which is why no job may have started.
  step(press(&gfx::InputEvent::enter));
  EXPECT_TRUE(state.remember);
  EXPECT_TRUE(outside.jobs.started.empty());

  state.registering = true;
  focus_on(Control::Username);
  step(click_in(screen::region::REGISTER_REMEMBER));  // corner inclusive
  EXPECT_FALSE(state.remember);
  // The sign-in row is no toggle on this form.
  step(click_in(screen::region::SIGN_IN_REMEMBER, 30, 14));
  // Still false after the click above, so a region belongs to the form that shows it; had the
  // sign-in row reacted, the value would have flipped back to true.
  EXPECT_FALSE(state.remember);
}

TEST_F(Form, SwitchingFormsEmptiesPasswordsAndKeepsTheName) {
  state.username = "pobbin";
  state.password = "secret";
  state.message = message::ENTER_GAME_PASSWORD;
  step(click_in(screen::region::SIGN_IN_SECONDARY, 53, 28));  // "Register"
  EXPECT_TRUE(state.registering);
  EXPECT_EQ(state.username, "pobbin");
  EXPECT_EQ(state.password, "");
  // The name is already filled in, so the focus goes to the first field that still needs text.
  EXPECT_EQ(state.focus, Control::Password);
  EXPECT_TRUE(state.message.empty());

  state.password = "longenough";
  state.confirm = "longenough";
  // Escape on the account form goes back to signing in and keeps the window open, hence Draw and
  // not Close.
  EXPECT_EQ(step(press(&gfx::InputEvent::escape)), AfterFrame::Draw);
  EXPECT_FALSE(state.registering);
  EXPECT_EQ(state.password, "");
  EXPECT_EQ(state.confirm, "");
  EXPECT_EQ(state.username, "pobbin");

  // With no name the focus goes to the Username field; Space on "Register" switches too.
  state.username.clear();
  focus_on(Control::Secondary);
  step(press(&gfx::InputEvent::space));
  EXPECT_TRUE(state.registering);
  EXPECT_EQ(state.focus, Control::Username);
  // The same control has the opposite effect on the account form, where it leads back.
  focus_on(Control::Secondary);  // "Back"
  step(press(&gfx::InputEvent::enter));
  EXPECT_FALSE(state.registering);
}

TEST_F(Form, EscapeOnTheSignInFormCloses) {
  EXPECT_EQ(step(press(&gfx::InputEvent::escape)), AfterFrame::Close);
}

TEST_F(Form, ClickingAFieldFocusesItAndClickingElsewhereDoesNot) {
  step(click_in(screen::region::SIGN_IN_PASSWORD, 130, 22));
  EXPECT_EQ(state.focus, Control::Password);
  // A click that hits no control leaves the focus where it was instead of clearing it.
  step(click(600, 100));  // the backdrop
  EXPECT_EQ(state.focus, Control::Password);
  step(click_in(screen::region::SIGN_IN_USERNAME, 0, 0));
  EXPECT_EQ(state.focus, Control::Username);

  state.registering = true;
  step(click_in(screen::region::REGISTER_CONFIRM));
  EXPECT_EQ(state.focus, Control::Confirm);
}

TEST_F(Form, AFieldTakesClicksOnItsDrawnAreaAndNotBeside) {
  for (const bool registering : {false, true}) {
    SCOPED_TRACE(registering ? "create-account form" : "sign-in form");
    state.registering = registering;
    for (const Control field : {Control::Username, Control::Password, Control::Confirm}) {
      const auto area = screen::area(field, registering);
      // A field without an area on this form has nothing to click and is skipped.
      if (!area) continue;
      // The focus is parked on a control outside the fields, so a click that does nothing can be
      // told from one that focuses the field.
      focus_on(Control::Secondary);
      step(click(area->x - 1, area->y));  // just left of it
      EXPECT_EQ(state.focus, Control::Secondary);
      // The far edge counts as inside: a field at x = 100 with a width of 50 takes clicks from 100
      // to 150, and 99 misses.
      step(click(area->x + area->w, area->y + area->h));  // its far corner
      EXPECT_EQ(state.focus, field);
      focus_on(Control::Secondary);
      step(click(area->x, area->y));  // its near corner
      EXPECT_EQ(state.focus, field);
    }
  }
}

TEST_F(Form, EnterMovesOnUntilThereIsSomethingToSubmit) {
  state.username = "pobbin";
  // The password is still empty, so Enter moves the focus there and starts no job.
  step(press(&gfx::InputEvent::enter));
  EXPECT_EQ(state.focus, Control::Password);
  EXPECT_TRUE(outside.jobs.started.empty());

  // With a password already typed, Enter in the Username field submits.
  focus_on(Control::Username);
  state.password = "x";
  step(press(&gfx::InputEvent::enter));
  ASSERT_EQ(outside.jobs.started.size(), 1u);
}

TEST_F(Form, EnterWalksEveryFieldOfTheAccountForm) {
  state.registering = true;
  state.username = "pobbin";
  state.password = "longenough";
  // The password is filled in, but the confirmation is not, so Enter moves to the next field in
  // place of submitting.
  step(press(&gfx::InputEvent::enter));
  EXPECT_EQ(state.focus, Control::Password);
  step(press(&gfx::InputEvent::enter));
  EXPECT_EQ(state.focus, Control::Confirm);
  EXPECT_TRUE(outside.jobs.started.empty());
  // On the last field Enter does submit. The confirmation is still empty, so the check refuses it
  // as a mismatch and leaves the focus there.
  step(press(&gfx::InputEvent::enter));
  EXPECT_EQ(state.focus, Control::Confirm);
  EXPECT_EQ(state.message, message::PASSWORDS_DO_NOT_MATCH);
}

// What an auto-typing password manager sends, all within one frame: every event counts, in order.
TEST_F(Form, AWholeLoginTypedWithinOneFrameIsPostedAsTyped) {
  constexpr auto TAB = &gfx::InputEvent::tab;
  // Name, Tab, password and Enter have to be handled in this order. If the text were gathered
  // before the keys, both parts would end up in the Username field.
  step(keys({typed(U"Ada_Quill"), key(TAB), typed(U"correct horse 9"), key(&gfx::InputEvent::enter),
             typed(U"late")}));
  ASSERT_EQ(outside.jobs.started.size(), 1u);
  const auto& sign_in = std::get<input::SignIn>(outside.jobs.started[0]);
  EXPECT_EQ(sign_in.login, (quillmere::Login{"Ada_Quill", "correct horse 9"}));
  EXPECT_EQ(sign_in.account, Account::Existing);
  EXPECT_EQ(state.username, "Ada_Quill");  // what came after the submit went nowhere
  // The password was moved into the job, and "late" was not added after it.
  EXPECT_TRUE(state.password.empty());

  // Two Tabs in one frame move the focus twice; Shift travels with its own key.
  state.job.reset();
  focus_on(Control::Username);
  step(keys({key(TAB), key(TAB)}));
  EXPECT_EQ(state.focus, Control::Primary);
  // From Primary, three steps back reach Password, Username and then Remember by wrapping; the
  // plain Tab returns to Username. A Shift that applied to the whole frame would end elsewhere.
  step(keys({key(TAB, true), key(TAB, true), key(TAB, true), key(TAB)}));
  EXPECT_EQ(state.focus, Control::Username);

  // Tab x3, Space: on to "Register" and the account form; then Shift+Tab x3, Enter: back round to
  // "Create account", whose submit finds no name.
  state.username.clear();
  focus_on(Control::Username);
  step(keys({key(TAB), key(TAB), key(TAB), key(&gfx::InputEvent::space)}));
  EXPECT_TRUE(state.registering);
  EXPECT_EQ(state.focus, Control::Username);
  // On the account form, three steps back from Username go through Remember and Secondary to
  // Primary.
  step(keys({key(TAB, true), key(TAB, true), key(TAB, true), key(&gfx::InputEvent::enter)}));
  EXPECT_EQ(state.focus, Control::Username);
  EXPECT_EQ(state.message, message::ENTER_PLAYER_NAME);
  // Still the one job from the first login, so the refused submit started nothing.
  EXPECT_EQ(outside.jobs.started.size(), 1u);
}

// A toggle or form switch discards what follows it in the same frame, as it always has.
TEST_F(Form, WhatFollowsADiscardInTheSameFrameIsDropped) {
  focus_on(Control::Remember);
  // Space flips the toggle, then the Tab and the x are discarded: the focus stays on Remember.
  step(keys({key(&gfx::InputEvent::space), key(&gfx::InputEvent::tab), typed(U"x")}));
  EXPECT_TRUE(state.remember);
  EXPECT_EQ(state.focus, Control::Remember);
  // Escape still closes the sign-in form, wherever it comes in the frame.
  EXPECT_EQ(step(keys({key(&gfx::InputEvent::space), key(&gfx::InputEvent::escape)})),
            AfterFrame::Close);
}

struct SubmitCase {
  const char* name;
  bool registering;
  std::string username, password, confirm;
  // Where the focus must be after the refusal; the test itself starts from Primary.
  Control focus;
  Message message;
};

// Form already derives from testing::Test, so the parameter comes in through WithParamInterface.
// TestWithParam would bring in a second Test base.
class Submit : public Form, public ::testing::WithParamInterface<SubmitCase> {};

TEST_P(Submit, RefusesWithFocusAndMessage) {
  const SubmitCase& c = GetParam();
  state.registering = c.registering;
  state.username = c.username;
  state.password = c.password;
  state.confirm = c.confirm;
  focus_on(Control::Primary);
  step(press(&gfx::InputEvent::space));
  EXPECT_TRUE(outside.jobs.started.empty());
  EXPECT_EQ(state.focus, c.focus);
  EXPECT_EQ(state.message, c.message);
  EXPECT_EQ(state.password, c.password);  // nothing is emptied by a refused submit
}

// Names are written straight into the state, so "a-b" gets past the typing filter and reaches the
// submit check. The order of checks shows as well: "x" confirmed by "x" matches, yet its length is
// what gets reported. Eight spaces are long enough but hold nothing else, and "longenougH" differs
// in the case of one letter.
INSTANTIATE_TEST_SUITE_P(
    Checks, Submit,
    ::testing::Values(SubmitCase{"NoName", false, "", "pw", "", Control::Username,
                                 message::ENTER_PLAYER_NAME},
                      SubmitCase{"BadName", false, "a-b", "pw", "", Control::Username,
                                 message::ENTER_PLAYER_NAME},
                      SubmitCase{"NoPassword", false, "pobbin", "", "", Control::Password,
                                 message::ENTER_GAME_PASSWORD},
                      SubmitCase{"AccountNoName", true, "", "longenough", "longenough",
                                 Control::Username, message::ENTER_PLAYER_NAME},
                      SubmitCase{"OneCharacterAccount", true, "pobbin", "x", "x", Control::Password,
                                 message::USE_EIGHT_CHARACTERS},
                      SubmitCase{"EightSpaces", true, "pobbin", "        ", "        ",
                                 Control::Password, message::USE_EIGHT_CHARACTERS},
                      SubmitCase{"Mismatch", true, "pobbin", "longenough", "longenougH",
                                 Control::Confirm, message::PASSWORDS_DO_NOT_MATCH}),
    [](const ::testing::TestParamInfo<SubmitCase>& param) {
      return std::string(param.param.name);
    });

TEST_F(Form, SubmitStartsSignInAndMovesThePasswordIntoTheJob) {
  state.username = "pobbin";
  state.password = "x";  // one character is enough to sign in
  state.remember = true;
  // A leftover message, set so that the test can see a successful submit clear it.
  state.message = message::PASSWORDS_DO_NOT_MATCH;
  step(click_in(screen::region::SIGN_IN_PRIMARY, 80, 28));  // "Login"
  ASSERT_EQ(outside.jobs.started.size(), 1u);
  // std::get throws if the recorded job is of another kind, which fails the test.
  const auto& sign_in = std::get<input::SignIn>(outside.jobs.started[0]);
  EXPECT_EQ(sign_in.login, (quillmere::Login{"pobbin", "x"}));
  EXPECT_EQ(sign_in.account, Account::Existing);
  EXPECT_EQ(sign_in.remember, RememberChoice::On);
  EXPECT_EQ(state.password, "");
  EXPECT_EQ(state.username, "pobbin");
  EXPECT_TRUE(state.message.empty());
  EXPECT_EQ(state.label, label::SIGNING_IN);
  EXPECT_TRUE(state.job.has_value());
}

TEST_F(Form, AccountSubmitRegistersAndEmptiesTheConfirmation) {
  state.registering = true;
  state.username = "Pobbin_2";
  // Spaces at the front, in the middle and at the end must reach the job unchanged, without
  // trimming or collapsing.
  state.password = " spaced  pw ";
  state.confirm = " spaced  pw ";
  state.remember = false;
  // Stands for progress left by earlier work; starting the new job must set it back to 0.
  state.fraction = 0.5f;
  focus_on(Control::Primary);
  step(press(&gfx::InputEvent::space));
  ASSERT_EQ(outside.jobs.started.size(), 1u);
  const auto& sign_in = std::get<input::SignIn>(outside.jobs.started[0]);
  EXPECT_EQ(sign_in.login, (quillmere::Login{"Pobbin_2", " spaced  pw "}));
  EXPECT_EQ(sign_in.account, Account::Create);
  EXPECT_EQ(sign_in.remember, RememberChoice::Off);
  EXPECT_EQ(state.password, "");
  EXPECT_EQ(state.confirm, "");
  EXPECT_EQ(state.label, label::CREATING_ACCOUNT);
  EXPECT_EQ(state.fraction, 0.0f);
}

TEST_F(Form, SpaceSubmitsOnlyFromThePrimaryButton) {
  state.username = "pobbin";
  state.password = "pw";
  focus_on(Control::Password);
  // In a text field the Space key does not press a button, even with name and password ready to
  // submit.
  step(press(&gfx::InputEvent::space));
  EXPECT_TRUE(outside.jobs.started.empty());
  focus_on(Control::Primary);
  step(press(&gfx::InputEvent::space));
  EXPECT_EQ(outside.jobs.started.size(), 1u);
}

TEST(RegistrationError, ChecksLengthWhitespaceRulesAndConfirmation) {
  using R = std::optional<std::pair<Control, Message>>;
  // Also the answer for a password that is too long or has a forbidden character, not just for a
  // short one.
  const R too_short{{Control::Password, message::USE_EIGHT_CHARACTERS}};
  const R mismatch{{Control::Confirm, message::PASSWORDS_DO_NOT_MATCH}};
  // Two empty texts match, but the password's own rules come before the comparison.
  EXPECT_EQ(registration_error("", ""), too_short);
  // Seven characters, one below the minimum.
  EXPECT_EQ(registration_error("seven77", "seven77"), too_short);
  EXPECT_EQ(registration_error("        ", "        "), too_short);
  EXPECT_EQ(registration_error("tab\there!", "tab\there!"), too_short);  // fails password_ok
  // 97 bytes, one above the limit that the last check accepts.
  EXPECT_EQ(registration_error(std::string(97, 'a'), std::string(97, 'a')), too_short);
  // Eight characters pass the length rule, so the shorter confirmation is reported as a mismatch.
  EXPECT_EQ(registration_error("eight888", "eight88"), mismatch);
  EXPECT_EQ(registration_error("eight888", "EIGHT888"), mismatch);
  EXPECT_EQ(registration_error("eight888", "eight888"), R{});
  // One letter and seven spaces make eight characters: spaces count towards the length as long as
  // something else is there.
  EXPECT_EQ(registration_error(" a      ", " a      "), R{});
  EXPECT_EQ(registration_error(std::string(96, '~'), std::string(96, '~')), R{});
}

}  // namespace
}  // namespace launcher
