// draw: one frame of the launcher after the splash (backdrop, stars, one screen, footer), and
// the four-pointed star.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "gfx/canvas.hpp"
#include "screen/art.hpp"
#include "screen/controls.hpp"

namespace launcher::screen {

struct Progress {
  std::string_view label;
  float fraction = 0;  // 0 or less: the amount done is unknown
};

struct ReadyLine {
  std::string_view player;
  std::string_view version;
};

// The inputs of one frame, besides the art, in the frame loop's order.
struct DrawInputs {
  std::uint64_t build = 0;  // the launcher's build number, for the footer
  Control focus = Control::Username;
  std::string_view username;
  std::size_t password_len = 0;
  bool registering = false;
  std::size_t confirm_len = 0;
  bool remember = false;
  gfx::Vec2 margin;          // letterbox margin, design units
  gfx::Vec2 mouse;           // pointer, design units
  std::string_view message;  // empty: none
  std::optional<Progress> progress;
  std::optional<ReadyLine> ready;
};

// The screen shown: ready wins over progress, progress over the form.
enum class Screen { Ready, Progress, Form };
Screen screen_of(const DrawInputs& inputs);

// Draws one frame; `t` is the window clock in seconds (stars, caret and sliding block).
void draw(gfx::Canvas& canvas, const Art& art, const DrawInputs& inputs, float t);

// A four-pointed Gold star centred on (x, y) with rays `size` long.
void star(gfx::Canvas& canvas, float x, float y, float size);

}  // namespace launcher::screen
