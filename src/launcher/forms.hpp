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

// One event of a frame's form input, while neither a job nor a Ready is held; the frame hands
// the form its events one by one, in the order they came. `clicked` says the left mouse button
// went down; `state.mouse` is the pointer in design units. May start a SignIn job through
// `work`. True when the rest of the frame's input is to be discarded.
bool handle_form(WindowState& state, gfx::InputEvent& input, bool clicked, const StartJob& work);

}  // namespace launcher
