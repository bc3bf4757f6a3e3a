// Prints whether the window would get its own icon when this executable runs where it lies: the
// bundle check runs it from inside the laid-out application bundle and from outside.
#include <cstdio>

#include "quillmere/icon.hpp"

int main() {
  std::puts(quillmere::window_icon() ? "stored icon" : "bundle icon");
  return 0;
}
