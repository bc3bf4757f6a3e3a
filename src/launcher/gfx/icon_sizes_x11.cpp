// Icon sizes on X11: _NET_WM_ICON holds any number of pictures, each its width, its height and
// one ARGB value per pixel, and the window manager picks the size it draws. SDL writes the one
// picture it was given; this replaces the property with all three. On other video drivers of the
// same build (Wayland, offscreen) nothing changes.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstddef>
#include <span>
#include <vector>

#include "gfx/icon_sizes.hpp"

namespace launcher::gfx::detail {

namespace {

// Format 32 properties travel as C longs, whatever their width, one value in each.
void append(std::vector<unsigned long>& out, std::span<const std::uint8_t> rgba,
            unsigned long side) {
  out.push_back(side);
  out.push_back(side);
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out.push_back(static_cast<unsigned long>(rgba[i + 3]) << 24 |
                  static_cast<unsigned long>(rgba[i]) << 16 |
                  static_cast<unsigned long>(rgba[i + 1]) << 8 | rgba[i + 2]);
  }
}

}  // namespace

void set_icon_sizes(SDL_Window* window, const quillmere::Icon& icon) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  ::Display* display = info.info.x11.display;
  std::vector<unsigned long> data;
  data.reserve(3 * 2 + (16 * 16 + 32 * 32 + 64 * 64));
  append(data, icon.small, 16);
  append(data, icon.medium, 32);
  append(data, icon.big, 64);
  const Atom property = XInternAtom(display, "_NET_WM_ICON", False);
  XChangeProperty(display, info.info.x11.window, property, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()),
                  static_cast<int>(data.size()));
  XFlush(display);
}

}  // namespace launcher::gfx::detail
