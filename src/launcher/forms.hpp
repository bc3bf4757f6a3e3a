// The sign-in and create-account forms: focus, typing, clicks, the form switch, the "Remember me"
// toggle and the checks that guard a submit. Drawing the forms is the screen module's business.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "gfx/input.hpp"
#include "messages.hpp"
#include "screen/controls.hpp"
#include "window_state.hpp"

namespace launcher {

// Checks the two password entries of the create-account form: none when acceptable, else the
// field to focus (the password or its confirmation) and the message saying why.
std::optional<std::pair<screen::Control, Message>> registration_error(
    std::string_view password, std::string_view confirmation);

// The field that takes the focus when a form comes back or changes: the password when a player
// name is there, else the name.
screen::Control starting_field(const WindowState& state);

// One frame of form input, while neither a job nor a Ready is held. `clicked` says the left mouse
// button went down this frame; `state.mouse` is the pointer in design units. May start a SignIn
// job through `work`.
void handle_form(WindowState& state, gfx::FrameInput& input, bool clicked, const StartJob& work);

}  // namespace launcher
