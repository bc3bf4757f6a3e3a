// The form's controls and the screens' hit regions: which controls each form has, their keyboard
// order, and where each is drawn, which is also where it takes a click (inclusive bounds).
#pragma once

#include <array>
#include <optional>
#include <span>

#include "gfx/canvas.hpp"

namespace launcher::screen {

// The controls of the sign-in and create-account forms. Confirm is on the create-account form only.
enum class Control { Username, Password, Confirm, Primary, Secondary, Remember };

namespace region {
// Ready screen.
inline constexpr gfx::Rect PLAY{70, 378, 340, 76};
inline constexpr gfx::Rect LOG_OUT{168, 477, 144, 40};
// Sign-in form.
inline constexpr gfx::Rect SIGN_IN_USERNAME{70, 263, 340, 45};
inline constexpr gfx::Rect SIGN_IN_PASSWORD{70, 348, 340, 45};
inline constexpr gfx::Rect SIGN_IN_REMEMBER{70, 401, 236, 27};
inline constexpr gfx::Rect SIGN_IN_PRIMARY{70, 452, 163, 55};
inline constexpr gfx::Rect SIGN_IN_SECONDARY{247, 452, 163, 55};
// Create-account form.
inline constexpr gfx::Rect REGISTER_USERNAME{70, 252, 340, 40};
inline constexpr gfx::Rect REGISTER_PASSWORD{70, 323, 340, 40};
inline constexpr gfx::Rect REGISTER_CONFIRM{70, 394, 340, 40};
inline constexpr gfx::Rect REGISTER_REMEMBER{70, 439, 236, 26};
inline constexpr gfx::Rect REGISTER_PRIMARY{70, 490, 207, 50};
inline constexpr gfx::Rect REGISTER_SECONDARY{290, 490, 120, 50};
}  // namespace region

// The controls of each form in Tab order: the text fields, the primary button, the secondary
// button, "Remember me".
inline constexpr std::array<Control, 5> SIGN_IN_CONTROLS{
    Control::Username, Control::Password, Control::Primary, Control::Secondary, Control::Remember};
inline constexpr std::array<Control, 6> REGISTER_CONTROLS{Control::Username,  Control::Password,
                                                          Control::Confirm,   Control::Primary,
                                                          Control::Secondary, Control::Remember};

// The controls of the form shown, in Tab order.
constexpr std::span<const Control> controls(bool registering) {
  if (registering) return REGISTER_CONTROLS;
  return SIGN_IN_CONTROLS;
}

// True for the controls that take typing.
constexpr bool is_field(Control control) {
  return control == Control::Username || control == Control::Password ||
         control == Control::Confirm;
}

// Where the control is drawn on the form shown; none for Confirm on the sign-in form.
constexpr std::optional<gfx::Rect> area(Control control, bool registering) {
  switch (control) {
    case Control::Username:
      return registering ? region::REGISTER_USERNAME : region::SIGN_IN_USERNAME;
    case Control::Password:
      return registering ? region::REGISTER_PASSWORD : region::SIGN_IN_PASSWORD;
    case Control::Confirm:
      if (!registering) return std::nullopt;
      return region::REGISTER_CONFIRM;
    case Control::Primary:
      return registering ? region::REGISTER_PRIMARY : region::SIGN_IN_PRIMARY;
    case Control::Secondary:
      return registering ? region::REGISTER_SECONDARY : region::SIGN_IN_SECONDARY;
    case Control::Remember:
      return registering ? region::REGISTER_REMEMBER : region::SIGN_IN_REMEMBER;
  }
  return std::nullopt;
}

}  // namespace launcher::screen
