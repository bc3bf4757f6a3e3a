// The window facility on a real X server (Xvfb), where other windows can lie over it: what SDL's
// offscreen driver cannot show. The test stacks its own windows with Xlib.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "desktop.hpp"
#include "gfx/window.hpp"

// Last: Xlib defines macros (None, Bool, Status) that other headers may use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillmere::e2e {
namespace {

using launcher::gfx::Colour;
using launcher::gfx::InputEvent;
using launcher::gfx::Window;

constexpr Colour GOLD{255, 220, 138};
constexpr Colour MINT{145, 231, 197};

// The test's own connection to the X server, beside SDL's.
struct XConnection {
  explicit XConnection(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
  ~XConnection() {
    if (display != nullptr) XCloseDisplay(display);  // destroys the windows it made
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  // An override-redirect window over the same place as `target`, made unmapped.
  ::Window cover(::Window target) const {
    XWindowAttributes at;
    if (XGetWindowAttributes(display, target, &at) == 0) return 0;
    XSetWindowAttributes set{};
    set.override_redirect = True;
    set.background_pixel = BlackPixel(display, DefaultScreen(display));
    return XCreateWindow(display, DefaultRootWindow(display), at.x, at.y,
                         static_cast<unsigned>(at.width), static_cast<unsigned>(at.height), 0,
                         CopyFromParent, InputOutput, nullptr, CWOverrideRedirect | CWBackPixel,
                         &set);
  }

  // The window's pixel at (x, y) as the screen shows it.
  Colour pixel(::Window window, int x, int y) const {
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return Colour{0, 0, 0, 0};
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return Colour{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                  static_cast<std::uint8_t>(value)};
  }

  ::Display* display;
};

bool near(Colour a, Colour b) {
  return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3;
}

// Covered whole by another window mapped over it (as a window manager stacks the window the player
// brings forward), the window still runs its frames and takes the keyboard's input, but presents
// nothing; uncovered, its next frame is drawn and reaches the screen.
TEST(Window, ACoveredWindowKeepsTakingInputAndDrawsWhenUncovered) {
  Display display;
  setenv("DISPLAY", display.name().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  launcher::gfx::WindowSettings settings;
  settings.title = "occlusion test";
  settings.width = 320;
  settings.height = 200;
  auto window = Window::open(settings);
  ASSERT_TRUE(window) << window.error();
  const auto id = display.find_window(settings.title);
  ASSERT_TRUE(id);
  ASSERT_TRUE(display.focus(*id));
  const XConnection x(display.name());
  ASSERT_NE(x.display, nullptr);
  const ::Window target = std::stoul(*id);
  const ::Window cover = x.cover(target);
  ASSERT_NE(cover, 0u);

  // Each step waits, frame after frame, for what the X server reports in its own time.
  enum class Step { Seen, Covering, Covered, Uncovering, Drawn };
  Step step = Step::Seen;
  bool shown_while_covered = false;
  Colour on_screen{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  window->run([&](Window& w) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    switch (step) {
      case Step::Seen:
        EXPECT_TRUE(w.shown());
        XMapRaised(x.display, cover);
        XSync(x.display, False);
        step = Step::Covering;
        break;
      case Step::Covering:
        if (w.shown()) break;  // the visibility change is on its way
        EXPECT_TRUE(display.xdotool({"key", "Tab"}));
        step = Step::Covered;
        break;
      case Step::Covered:
        shown_while_covered = shown_while_covered || w.shown();
        if (!w.input().went_down(&InputEvent::tab)) break;
        XUnmapWindow(x.display, cover);
        XSync(x.display, False);
        step = Step::Uncovering;
        break;
      case Step::Uncovering:
        if (w.shown()) step = Step::Drawn;
        break;
      case Step::Drawn:
        // The frame before this one was presented; the last present may still be on its way.
        on_screen = x.pixel(target, 160, 100);
        if (near(on_screen, MINT)) return false;
        break;
    }
    if (w.shown()) w.canvas().clear(step == Step::Drawn ? MINT : GOLD);
    return true;
  });
  // Step::Covered is left only by the Tab taken while covered.
  ASSERT_EQ(step, Step::Drawn) << "stopped at step " << static_cast<int>(step);
  EXPECT_FALSE(shown_while_covered);
  EXPECT_TRUE(near(on_screen, MINT)) << "the screen shows (" << int{on_screen.r} << ", "
                                     << int{on_screen.g} << ", " << int{on_screen.b} << ")";
}

}  // namespace
}  // namespace quillmere::e2e
