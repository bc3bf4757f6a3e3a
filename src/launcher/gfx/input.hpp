// One frame's input as a plain value, so that the frame logic can be tested without a window.
#pragma once

#include <string>

namespace launcher::gfx {

struct FrameInput {
  // Pointer position in window units (the same units as the window size).
  float pointer_x = 0;
  float pointer_y = 0;
  // What went down during this frame.
  bool left_pressed = false;
  bool escape = false;
  bool enter = false;  // Return or keypad Enter
  bool space = false;
  bool tab = false;
  bool backspace = false;
  bool any_key = false;
  // Held now.
  bool shift_held = false;
  // Characters typed during this frame, as code points, in the order they came: text input, and
  // the clipboard's text when the paste keys went down (Ctrl+V, Cmd+V on macOS, Shift+Insert),
  // with its line feeds and other control characters left out. A paste is thus typing: the form
  // applies the same character rules and limits to it.
  std::u32string typed;

  // Discard all queued input: typed characters dropped, everything that went down this frame
  // counts as not pressed for the rest of the frame; held keys stay.
  void discard() {
    typed.clear();
    left_pressed = escape = enter = space = tab = backspace = any_key = false;
  }
};

}  // namespace launcher::gfx
