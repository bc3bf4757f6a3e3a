// Linked only into sanitizer builds of programs that open a window. Mesa's GL driver, which SDL
// loads and unloads, leaks at exit from a module that is gone by the time LeakSanitizer reports,
// so no suppression can name it. Such processes run without leak detection; the address and
// undefined-behaviour checks stay on, and every other program keeps its leak check.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}
