// Inside the window facility: whether other windows cover the whole window while it is mapped,
// which SDL 2 does not tell. occlusion_x11.cpp has the X server report visibility changes as
// window-system events; occlusion_macos.cpp asks the NSWindow on each look.
#pragma once

#include <SDL.h>

namespace launcher::gfx::detail {

class Occlusion {
 public:
  // Starts watching `window`. Where the platform cannot tell (other video drivers), the window
  // never counts as covered.
  explicit Occlusion(SDL_Window* window);

  // Gives it one window-system event (SDL_SYSWMEVENT) from the queue; events it does not need,
  // and those of other windows, change nothing.
  void take(const SDL_SysWMmsg& message);

  // True while the window is mapped but none of it can be seen.
  bool covered() const;

 private:
  // The platform's own handle of the window, taken once when the watch begins; none where the
  // platform cannot tell.
  [[maybe_unused]] void* ns_window_ = nullptr;     // macOS: the NSWindow
  [[maybe_unused]] unsigned long x11_window_ = 0;  // X11: the window's id
  // As the last visibility event said, where the platform tells by events (X11); macOS asks the
  // window on each look instead.
  [[maybe_unused]] bool covered_ = false;
};

}  // namespace launcher::gfx::detail
