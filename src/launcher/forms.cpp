// The form handler. Controls are numbered fields first (Username, Password, and Confirm password
// on the create-account form), then the primary button, the secondary button and the toggle.
#include "forms.hpp"

#include <algorithm>

#include "quillmere/session.hpp"

namespace launcher {

namespace {

// A rectangle by its inclusive bounds.
struct Area {
  float left, top, right, bottom;
  bool contains(gfx::Vec2 p) const {
    return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
  }
};

struct FormAreas {
  Area fields[3];
  Area remember;
  Area primary;
  Area secondary;
};

constexpr FormAreas SIGN_IN_AREAS{
    {{70, 263, 410, 308}, {70, 348, 410, 393}, {0, 0, -1, -1}},
    {70, 401, 306, 428},
    {70, 452, 233, 507},
    {247, 452, 410, 507},
};
constexpr FormAreas REGISTER_AREAS{
    {{70, 252, 410, 292}, {70, 323, 410, 363}, {70, 394, 410, 434}},
    {70, 439, 306, 465},
    {70, 490, 277, 540},
    {290, 490, 410, 540},
};

bool username_character(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
bool password_character(char32_t c) {
  return c >= 0x20 && c <= 0x7E;
}

bool only_whitespace(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  });
}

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
    case 0:
      return &state.username;
    case 1:
      return &state.password;
    case 2:
      return state.registering ? &state.confirm : nullptr;
    default:
      return nullptr;
  }
}

void edit(WindowState& state, const gfx::FrameInput& input) {
  std::string* field = focused_field(state);
  if (field == nullptr) return;
  const bool is_username = state.focus == 0;
  const std::size_t limit = is_username ? USERNAME_LIMIT : PASSWORD_LIMIT;
  if (input.backspace) {
    remove_last_character(*field);
    state.message = {};
  }
  for (const char32_t c : input.typed) {
    if (field->size() >= limit) continue;
    if (!(is_username ? username_character(c) : password_character(c))) continue;
    field->push_back(static_cast<char>(c));  // accepted characters are all ASCII
    state.message = {};
  }
}

void switch_form(WindowState& state) {
  state.registering = !state.registering;
  state.password.clear();
  state.confirm.clear();
  state.focus = state.username.empty() ? 0 : 1;
  state.message = {};
}

void submit(WindowState& state, const StartJob& work) {
  if (!quillmere::username_ok(state.username)) {
    state.focus = 0;
    state.message = message::ENTER_PLAYER_NAME;
    return;
  }
  if (!state.registering && !quillmere::password_ok(state.password)) {
    state.focus = 1;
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
  state.job = work(input::SignIn{std::move(login), state.registering,
                                 state.remember ? RememberChoice::On : RememberChoice::Off});
}

}  // namespace

std::optional<std::pair<unsigned, Message>> registration_error(std::string_view password,
                                                               std::string_view confirmation) {
  if (!quillmere::password_ok(password) || password.size() < 8 || only_whitespace(password)) {
    return std::pair{1u, message::USE_EIGHT_CHARACTERS};
  }
  if (confirmation != password) return std::pair{2u, message::PASSWORDS_DO_NOT_MATCH};
  return std::nullopt;
}

void handle_form(WindowState& state, gfx::FrameInput& input, bool clicked, const StartJob& work) {
  const unsigned n = field_count(state);
  const FormAreas& areas = state.registering ? REGISTER_AREAS : SIGN_IN_AREAS;
  const bool activates = input.enter || input.space;
  const gfx::Vec2 mouse = state.mouse;

  if (input.tab) {
    const unsigned step = input.shift_held ? n + 2 : 1;
    state.focus = (state.focus + step) % (n + 3);
  }

  if ((clicked && areas.remember.contains(mouse)) || (state.focus == n + 2 && activates)) {
    state.remember = !state.remember;
    input.discard();
    return;
  }

  if ((clicked && areas.secondary.contains(mouse)) || (state.focus == n + 1 && activates) ||
      input.escape) {
    switch_form(state);
    input.discard();
    return;
  }

  if (clicked) {
    for (unsigned i = 0; i < n; ++i) {
      if (areas.fields[i].contains(mouse)) {
        state.focus = i;
        break;
      }
    }
  }

  if (state.focus < n) edit(state, input);

  if (input.enter) {
    if (state.focus + 1 < n && (state.registering || state.password.empty())) {
      ++state.focus;
      return;
    }
    submit(state, work);
    return;
  }
  if ((clicked && areas.primary.contains(mouse)) || (state.focus == n && input.space)) {
    submit(state, work);
  }
}

}  // namespace launcher
