// The form handler. Its controls, their Tab order and their hit areas are the screen's
// (screen/controls.hpp), so a click lands where the control is drawn.
#include "forms.hpp"

#include <algorithm>
#include <cstddef>

#include "quillmere/credentials.hpp"
#include "screen/controls.hpp"

#include "quillmere/session.hpp"

namespace launcher {

namespace {

using screen::Control;

// Removes the last character, whole, even if a name from the service were ever multi-byte.
void remove_last_character(std::string& text) {
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((byte & 0xC0) != 0x80) return;
  }
}

std::string* focused_field(WindowState& state) {
  switch (state.focus) {
    case Control::Username:
      return &state.username;
    case Control::Password:
      return &state.password;
    case Control::Confirm:
      return state.registering ? &state.confirm : nullptr;
    default:
      return nullptr;
  }
}

// The control that the mouse is over on the form shown, if any.
bool hit(const WindowState& state, Control control) {
  const auto rect = screen::area(control, state.registering);
  return rect && rect->contains(state.mouse);
}

// The focus after Tab (one control on) or Shift+Tab (one control back), round the form's order.
Control tabbed(const WindowState& state, bool backwards) {
  const auto order = screen::controls(state.registering);
  std::size_t at = 0;
  while (at < order.size() && order[at] != state.focus) ++at;
  if (at == order.size()) at = 0;
  const std::size_t step = backwards ? order.size() - 1 : 1;
  return order[(at + step) % order.size()];
}

// The field that Enter moves on to from the focused one, if any.
std::optional<Control> next_field(const WindowState& state) {
  if (state.focus == Control::Username) return Control::Password;
  if (state.focus == Control::Password && state.registering) return Control::Confirm;
  return std::nullopt;
}

void edit(WindowState& state, const gfx::InputEvent& input) {
  std::string* field = focused_field(state);
  if (field == nullptr) return;
  const bool is_username = state.focus == Control::Username;
  const std::size_t limit = is_username ? quillmere::USERNAME_LIMIT : quillmere::PASSWORD_LIMIT;
  if (input.backspace) {
    remove_last_character(*field);
    state.message = {};
  }
  for (const char32_t c : input.typed) {
    if (field->size() >= limit) continue;
    if (!(is_username ? quillmere::username_character(c) : quillmere::password_character(c))) {
      continue;
    }
    field->push_back(static_cast<char>(c));  // accepted characters are all ASCII
    state.message = {};
  }
}

void switch_form(WindowState& state) {
  state.registering = !state.registering;
  state.password.clear();
  state.confirm.clear();
  state.focus = starting_field(state);
  state.message = {};
}

void submit(WindowState& state, const StartJob& work) {
  if (!quillmere::username_ok(state.username)) {
    state.focus = Control::Username;
    state.message = message::ENTER_PLAYER_NAME;
    return;
  }
  if (!state.registering && !quillmere::password_ok(state.password)) {
    state.focus = Control::Password;
    state.message = message::ENTER_GAME_PASSWORD;
    return;
  }
  if (state.registering) {
    if (auto error = registration_error(state.password, state.confirm)) {
      state.focus = error->first;
      state.message = error->second;
      return;
    }
  }
  state.message = {};
  state.confirm.clear();
  quillmere::Login login{state.username, std::move(state.password)};
  state.password.clear();  // the password now lives only in the job
  state.label = state.registering ? label::CREATING_ACCOUNT : label::SIGNING_IN;
  state.fraction = 0;
  state.job.reset();  // at most one job reports to the window
  state.job =
      work(input::SignIn{std::move(login), state.registering ? Account::Create : Account::Existing,
                         state.remember ? RememberChoice::On : RememberChoice::Off});
}

}  // namespace

screen::Control starting_field(const WindowState& state) {
  return state.username.empty() ? Control::Username : Control::Password;
}

std::optional<std::pair<Control, Message>> registration_error(std::string_view password,
                                                              std::string_view confirmation) {
  if (!quillmere::new_password_ok(password)) {
    return std::pair{Control::Password, message::USE_EIGHT_CHARACTERS};
  }
  if (confirmation != password) return std::pair{Control::Confirm, message::PASSWORDS_DO_NOT_MATCH};
  return std::nullopt;
}

bool handle_form(WindowState& state, gfx::InputEvent& input, bool clicked, const StartJob& work) {
  const bool activates = input.enter || input.space;

  if (input.tab) state.focus = tabbed(state, input.shift_held);

  if ((clicked && hit(state, Control::Remember)) ||
      (state.focus == Control::Remember && activates)) {
    state.remember = !state.remember;
    input.discard();
    return true;
  }

  if ((clicked && hit(state, Control::Secondary)) ||
      (state.focus == Control::Secondary && activates) || input.escape) {
    switch_form(state);
    input.discard();
    return true;
  }

  if (clicked) {
    for (const Control field : {Control::Username, Control::Password, Control::Confirm}) {
      if (hit(state, field)) {
        state.focus = field;
        break;
      }
    }
  }

  if (screen::is_field(state.focus)) edit(state, input);

  if (input.enter) {
    // On to the next field while there is one, on the sign-in form only until a password is in.
    const auto next = next_field(state);
    if (next && (state.registering || state.password.empty())) {
      state.focus = *next;
      return false;
    }
    submit(state, work);
    return false;
  }
  if ((clicked && hit(state, Control::Primary)) ||
      (state.focus == Control::Primary && input.space)) {
    submit(state, work);
  }
  return false;
}

}  // namespace launcher
