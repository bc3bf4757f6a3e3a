// The sign-in and create-account forms: focus, typing, clicks, the form switch, the "Remember me"
// toggle and the checks that guard a submit. Drawing the forms is the screen module's business.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "gfx/input.hpp"
#include "messages.hpp"
#include "window_state.hpp"

namespace launcher {

// Most bytes a field holds; typing beyond it is dropped.
inline constexpr std::size_t USERNAME_LIMIT = 20;
inline constexpr std::size_t PASSWORD_LIMIT = 96;

// Checks the two password entries of the create-account form: none when acceptable, else the
// field to focus (1 password, 2 confirmation) and the message saying why.
std::optional<std::pair<unsigned, Message>> registration_error(std::string_view password,
                                                               std::string_view confirmation);

// Number of text fields on the form shown: 2 on the sign-in form, 3 on the create-account form.
inline unsigned field_count(const WindowState& state) {
  return state.registering ? 3 : 2;
}

// One frame of form input, while neither a job nor a Ready is held. `clicked` says the left mouse
// button went down this frame; `state.mouse` is the pointer in design units. May start a SignIn
// job through `work`.
void handle_form(WindowState& state, gfx::FrameInput& input, bool clicked, const StartJob& work);

}  // namespace launcher
