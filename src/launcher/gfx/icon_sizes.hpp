// Inside the window facility: every size of the window icon, where the platform keeps several.
// SDL 2 sets one picture; this adds the others afterwards (icon_sizes_x11.cpp on X11,
// icon_sizes_macos.cpp where the one SDL sets is all there is).
#pragma once

#include <SDL.h>

#include "quillmere/icon.hpp"

namespace launcher::gfx::detail {

void set_icon_sizes(SDL_Window* window, const quillmere::Icon& icon);

}  // namespace launcher::gfx::detail
