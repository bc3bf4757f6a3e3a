// Linux desktops paste with Ctrl+V.
#include "gfx/paste_keys.hpp"

namespace launcher::gfx::detail {

SDL_Keymod paste_modifier() {
  return KMOD_CTRL;
}

}  // namespace launcher::gfx::detail
