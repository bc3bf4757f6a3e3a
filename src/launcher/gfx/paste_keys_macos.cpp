// macOS pastes with Cmd+V; Ctrl+V there is no shortcut of the system's.
#include "gfx/paste_keys.hpp"

namespace launcher::gfx::detail {

SDL_Keymod paste_modifier() {
  return KMOD_GUI;
}

}  // namespace launcher::gfx::detail
