// Occlusion on macOS: the NSWindow's occlusionState (macOS 10.9 and later), asked on each look
// through the Objective-C runtime, since C++ cannot include AppKit. Cocoa sends no event SDL 2
// passes on, so nothing is taken from the queue.
#include <SDL_syswm.h>
#include <objc/message.h>
#include <objc/objc.h>

#include "gfx/occlusion.hpp"

namespace launcher::gfx::detail {

namespace {

// NSWindowOcclusionStateVisible: set while any part of the window can be seen.
constexpr unsigned long OCCLUSION_STATE_VISIBLE = 1UL << 1;

}  // namespace

Occlusion::Occlusion(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_COCOA) {
    ns_window_ = info.info.cocoa.window;
  }
}

void Occlusion::take(const SDL_SysWMmsg&) {}

bool Occlusion::covered() const {
  if (ns_window_ == nullptr) return false;
  // objc_msgSend has no prototype of its own: it is called as the method's type, here
  // -(NSWindowOcclusionState)occlusionState, an NSUInteger.
  using OcclusionState = unsigned long (*)(id, SEL);
  const auto send = reinterpret_cast<OcclusionState>(&objc_msgSend);
  static const SEL selector = sel_registerName("occlusionState");
  const unsigned long state = send(static_cast<id>(ns_window_), selector);
  return (state & OCCLUSION_STATE_VISIBLE) == 0;
}

}  // namespace launcher::gfx::detail
