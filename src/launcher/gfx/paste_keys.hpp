// Inside the window facility: the modifier of the platform's paste shortcut (Cmd+V on macOS in
// paste_keys_macos.cpp, Ctrl+V elsewhere in paste_keys_linux.cpp). Shift+Insert pastes everywhere.
#pragma once

#include <SDL.h>

namespace launcher::gfx::detail {

// The modifier that, held with V, pastes.
SDL_Keymod paste_modifier();

}  // namespace launcher::gfx::detail
