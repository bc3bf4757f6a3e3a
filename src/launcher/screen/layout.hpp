// Where the screens put what they draw besides the controls (whose places are in controls.hpp),
// in design units: the one statement of the layout, which the drawing follows and the tests ask
// instead of repeating numbers. Text positions are the left end of the baseline.
#pragma once

#include <array>

#include "gfx/canvas.hpp"
#include "screen/controls.hpp"

namespace launcher::screen::layout {

// The whole design space, which the backdrop covers.
inline constexpr gfx::Rect DESIGN{0, 0, gfx::DESIGN_WIDTH, gfx::DESIGN_HEIGHT};

// The twinkling stars of the backdrop, by their centres.
inline constexpr std::array<gfx::Vec2, 5> STARS{
    {{516, 264}, {914.4f, 443.75f}, {640.6f, 68.1f}, {511, 446}, {865.6f, 534.4f}}};

// Footer, on every screen: the build on the left; on the forms a note on the right.
inline constexpr gfx::Vec2 FOOTER_BUILD{70, 569};
inline constexpr gfx::Vec2 FOOTER_NOTE{756, 569};

// Ready screen, above the PLAY and Log out controls.
inline constexpr gfx::Vec2 SIGNED_IN_AS{70, 265};
inline constexpr gfx::Vec2 PLAYER{70, 304};
inline constexpr gfx::Vec2 STATUS_DOT{76, 339};
inline constexpr float STATUS_DOT_RADIUS = 4;
inline constexpr gfx::Vec2 STATUS_LINE{91, 345};
inline constexpr gfx::Vec2 READY_MESSAGE{70, 535};
inline constexpr float LOG_OUT_BASELINE = 502;  // the label centred over region::LOG_OUT

// Progress screen: the label, the track its bar fills, the percentage under it.
inline constexpr gfx::Vec2 PROGRESS_LABEL{70, 318};
inline constexpr gfx::Rect PROGRESS_TRACK{70, 345, 340, 8};
inline constexpr gfx::Vec2 PROGRESS_PERCENT{70, 385};
inline constexpr gfx::Vec2 PROGRESS_TRANSFER{130, 385};  // after the percentage, on its line
inline constexpr float PROGRESS_SWEEP_WIDTH = 72;        // the block that sweeps an unknown amount

// A button's Bronze shadow band, under it and showing below it.
constexpr gfx::Rect shadow(const gfx::Rect& button) {
  return {button.x, button.y + 4, button.w, button.h};
}

// Forms: the "Remember me" box inside its row, and the hint (or message) line.
constexpr gfx::Rect remember_box(bool registering) {
  return {70, registering ? 444.0f : 406.5f, 16, 16};
}
constexpr gfx::Vec2 remember_label(bool registering) {
  return {95, remember_box(registering).y + 13};
}
constexpr gfx::Vec2 hint(bool registering) {
  return {70, registering ? 479.0f : 442.0f};
}

// A field's label stands above it; its content starts inside its left edge, centred in height.
constexpr gfx::Vec2 field_label(const gfx::Rect& field) {
  return {field.x, field.y - 8};
}
constexpr gfx::Vec2 field_content(const gfx::Rect& field) {
  return {field.x + 14, field.y + field.h / 2 + 6};
}

}  // namespace launcher::screen::layout
