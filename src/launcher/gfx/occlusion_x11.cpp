// Occlusion on X11: the window also selects VisibilityChangeMask, and the X server's
// VisibilityNotify events arrive as SDL window-system events. A window covered before the watch
// began counts as seen until its visibility next changes (the server reports only changes); one
// under a compositing manager is always reported visible, so it never counts as covered. On other
// video drivers of the same build (Wayland, offscreen) nothing is watched.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "gfx/occlusion.hpp"

namespace launcher::gfx::detail {

Occlusion::Occlusion(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  ::Display* display = info.info.x11.display;
  // Selecting replaces this client's mask on the window: keep everything SDL selected.
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, info.info.x11.window, &attributes) == 0) return;
  XSelectInput(display, info.info.x11.window, attributes.your_event_mask | VisibilityChangeMask);
  XFlush(display);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  x11_window_ = info.info.x11.window;
}

void Occlusion::take(const SDL_SysWMmsg& message) {
  if (message.subsystem != SDL_SYSWM_X11) return;
  const XEvent& event = message.msg.x11.event;
  if (x11_window_ == 0 || event.type != VisibilityNotify ||
      event.xvisibility.window != x11_window_) {
    return;
  }
  // Partly covered is still seen.
  covered_ = event.xvisibility.state == VisibilityFullyObscured;
}

bool Occlusion::covered() const {
  return covered_;
}

}  // namespace launcher::gfx::detail
