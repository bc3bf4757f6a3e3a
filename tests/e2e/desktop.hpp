// What the end-to-end tests need around the real launcher: child processes they own, a private
// X server (Xvfb), xdotool as the player's hands, and PNG pixels to look at.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace quillmere::e2e {

using namespace std::chrono_literals;

using test::read_file;

struct Spawn {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;  // added to (or replacing in) this process's environment
  std::filesystem::path cwd;               // empty: this process's
  std::optional<std::string> stdin_bytes;  // written to a pipe then closed; none: /dev/null
  bool stdin_open = false;                 // keep the pipe open until close_stdin()
  std::filesystem::path output;            // standard output and error; empty: /dev/null
};

// A process started by a test, in a process group of its own so that whatever it starts in turn
// (the game, a newer launcher) is stopped with it.
class Child {
 public:
  explicit Child(const Spawn& spawn);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once the process ended within `limit`; none when it still runs.
  std::optional<int> wait(std::chrono::milliseconds limit);
  bool running();
  void close_stdin();
  // Stops the whole process group (SIGTERM, then SIGKILL).
  void stop();

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::optional<int> status_;
};

// Runs a command to its end; its standard output, or none when it failed or took too long.
std::optional<std::string> run(const Spawn& spawn, std::chrono::milliseconds limit = 20s);

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// A decoded PNG picture.
class Picture {
 public:
  static std::optional<Picture> load(const std::filesystem::path& png);
  int width() const { return width_; }
  int height() const { return height_; }
  Rgb at(int x, int y) const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<std::uint8_t> rgba_;
};

// A private X server on a free display number.
class Display {
 public:
  Display();
  ~Display();
  const std::string& name() const { return name_; }  // ":N"

  // xdotool against this display; its standard output, or none when it failed.
  std::optional<std::string> xdotool(std::vector<std::string> arguments) const;
  // The newest visible window with this exact title, waiting up to `limit`.
  std::optional<std::string> find_window(const std::string& title,
                                         std::chrono::milliseconds limit = 15s) const;
  bool focus(const std::string& window) const;
  void type(const std::string& text) const;
  // Keys named by xdotool, separated by spaces, each pressed in a frame of its own.
  void key(const std::string& keys) const;
  void click(const std::string& window, int x, int y) const;
  void resize(const std::string& window, int width, int height) const;
  // The process owning a window (from _NET_WM_PID).
  std::optional<pid_t> window_pid(const std::string& window) const;
  // A screenshot of one window, as PNG.
  bool screenshot(const std::string& window, const std::filesystem::path& png) const;
  // Screenshots of the window until `shown` holds for one, within `limit`: that picture, else the
  // last one taken (none when no screenshot could be taken), so that a test can say what it saw.
  std::optional<Picture> wait_for_picture(const std::string& window,
                                          const std::function<bool(const Picture&)>& shown,
                                          std::chrono::milliseconds limit = 30s) const;
  // True once the window shows `colour` (as near() compares) at pixel (x, y), within `limit`.
  bool wait_for_colour(const std::string& window, int x, int y, Rgb colour,
                       std::chrono::milliseconds limit = 30s) const;

 private:
  std::optional<Child> server_;
  std::string name_;
};

// Colours compared with a small tolerance for the renderer's rounding.
bool near(Rgb a, Rgb b, int tolerance = 3);
std::string describe(Rgb c);

}  // namespace quillmere::e2e
