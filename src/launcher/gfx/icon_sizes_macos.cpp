// Icon sizes where SDL's one picture is all the platform takes (macOS shows the bundle's icon or
// scales the one picture for the Dock).
#include "gfx/icon_sizes.hpp"

namespace launcher::gfx::detail {

void set_icon_sizes(SDL_Window*, const quillmere::Icon&) {}

}  // namespace launcher::gfx::detail
