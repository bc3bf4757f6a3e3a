// studio: one frame of the studio splash (wordmark rising, comet, fade), shapes only.
#pragma once

#include "gfx/canvas.hpp"

namespace launcher::screen {

// `window_w` and `window_h` in window units; `t` seconds since the splash began.
void studio(gfx::Canvas& canvas, float window_w, float window_h, float t);

}  // namespace launcher::screen
