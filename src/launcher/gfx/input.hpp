// One frame's input as a plain value, so that the frame logic can be tested without a window.
// What went down arrives as a list in the order it happened: a key pressed twice in one frame is
// there twice, and text typed before a key comes before it.
#pragma once

#include <string>
#include <vector>

namespace launcher::gfx {

// One key or button going down, or one run of typed text: at most one press per event.
struct InputEvent {
  // Pointer position when it happened, in window units (the same units as the window size).
  float pointer_x = 0;
  float pointer_y = 0;
  bool left_pressed = false;
  bool escape = false;
  bool enter = false;  // Return or keypad Enter
  bool space = false;
  bool tab = false;
  bool backspace = false;
  bool any_key = false;
  bool shift_held = false;  // either Shift key held with this key
  // Characters typed, as code points, in the order they came: text input, or the clipboard's text
  // when the paste keys went down (Ctrl+V, Cmd+V on macOS, Shift+Insert), with its line feeds and
  // other control characters left out. A paste is thus typing: the form applies the same
  // character rules and limits to it.
  std::u32string typed;

  // Discard it: nothing typed, nothing pressed; the pointer and held keys stay.
  void discard() {
    typed.clear();
    left_pressed = escape = enter = space = tab = backspace = any_key = false;
  }
};

struct FrameInput {
  // Pointer position at the end of the frame, in window units.
  float pointer_x = 0;
  float pointer_y = 0;
  bool shift_held = false;  // held now
  // What went down or was typed during this frame, in arrival order.
  std::vector<InputEvent> events;

  // Whether a key (`key` of InputEvent) went down at any time during this frame.
  bool went_down(bool InputEvent::*key) const {
    for (const InputEvent& event : events) {
      if (event.*key) return true;
    }
    return false;
  }
  // Where the first click of the frame was, else where the pointer is now.
  InputEvent first_click() const {
    for (const InputEvent& event : events) {
      if (event.left_pressed) return event;
    }
    InputEvent none;
    none.pointer_x = pointer_x;
    none.pointer_y = pointer_y;
    return none;
  }
  // Discard all queued input: typed characters and everything that went down this frame are
  // dropped; the pointer and held keys stay.
  void discard() { events.clear(); }
};

}  // namespace launcher::gfx
