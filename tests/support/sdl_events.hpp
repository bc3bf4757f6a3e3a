// Key presses and typed text pushed into SDL's event queue, as a keyboard would deliver them, for
// tests that run the real window facility without a person at the keyboard.
#pragma once

#include <SDL.h>

namespace quillmere::test {

enum class Repeat { No, Yes };  // Yes: the key is held and the system repeats it

inline void push_key(SDL_Keycode key, Uint16 mod = KMOD_NONE, Repeat repeat = Repeat::No) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.repeat = repeat == Repeat::Yes ? 1 : 0;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

inline void push_text(const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
  SDL_PushEvent(&e);
}

}  // namespace quillmere::test
