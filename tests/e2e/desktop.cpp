// Child processes, Xvfb and xdotool for the end-to-end tests. PNGs are read with SDL2_image,
// which the window facility already brings along.
#include "desktop.hpp"

#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace quillmere::e2e {

namespace {

// Inherited entries that have an override are left out before the overrides are added, so the
// child does not get the same name twice.
std::vector<std::string> environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const auto name = std::string(text.substr(0, text.find('=')));
    if (!overrides.contains(name)) result.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) result.push_back(name + "=" + value);
  return result;
}

// The pointers borrow the strings' own buffers, so `texts` must outlive the result and stay
// unchanged. posix_spawn finds the end of each list by the closing null.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

Child::Child(const Spawn& spawn) {
  int in[2] = {-1, -1};
  const bool piped = spawn.stdin_bytes.has_value() || spawn.stdin_open;
  // O_CLOEXEC keeps the pipe's own descriptors out of the child, while the dup2 copy on standard
  // input survives. If the child inherited the write end, it would hold its own input open and
  // never see the end.
  if (piped && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (piped) {
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  const std::string output = spawn.output.empty() ? "/dev/null" : spawn.output.string();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order they are added. Standard error is copied after standard output
  // is open, so both go to one file. The directory changes last, so a relative output path counts
  // from the parent's folder, but a relative program path from spawn.cwd.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (!spawn.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spawn.cwd.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 puts the child in a new process group whose number is its own pid. stop() relies on
  // this to signal the child and what it started without touching the test program.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  // posix_spawn takes non-const pointers, so the arguments are copied. The copies and the
  // environment strings must live until the call has returned.
  auto argv = spawn.argv;
  auto env = environment(spawn.env);
  auto argv_pointers = pointers(argv);
  auto env_pointers = pointers(env);
  const int error = ::posix_spawn(&pid_, argv_pointers[0], &actions, &attributes,
                                  argv_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (piped) ::close(in[0]);
  if (error != 0) {
    if (piped) ::close(in[1]);
    throw std::runtime_error("cannot start " + spawn.argv[0] + ": " + std::strerror(error));
  }
  if (piped) {
    stdin_ = in[1];
    // This write happens inside the constructor: input larger than the pipe's buffer blocks here
    // until the child reads. Unless stdin_open is set, closing the pipe afterwards gives the child
    // its end of input.
    if (spawn.stdin_bytes) write_all(stdin_, *spawn.stdin_bytes);
    if (!spawn.stdin_open) close_stdin();
  }
}

Child::~Child() {
  stop();
}

void Child::close_stdin() {
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
}

// waitpid reports an ended child only once, so the result is kept in status_ for later calls. A
// child ended by a signal yields 128 plus the signal's number, as shells do: SIGKILL, 9, gives
// 137. An empty result means the limit passed first.
std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  return test::eventually(
      [this] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return status_;
      },
      limit, 20ms);
}

// Goes through wait, so asking also collects the status of a child that has ended.
bool Child::running() {
  return !wait(0ms).has_value();
}

void Child::stop() {
  close_stdin();
  // Without this test, a pid_ of 0 would signal the caller's own group, and -1, set at the end of
  // this method, would aim at process 1. It also makes a second call harmless, such as the
  // destructor's after an explicit stop.
  if (pid_ <= 0) return;
  // The group outlives its leader when the leader started others (a game, a newer launcher).
  ::kill(-pid_, SIGTERM);
  if (!wait(3s)) {
    ::kill(-pid_, SIGKILL);
    wait(3s);
  }
  // By now the leader has normally ended, but others in its group may still be handling SIGTERM.
  // They get this short time before SIGKILL takes what is left.
  std::this_thread::sleep_for(50ms);
  ::kill(-pid_, SIGKILL);
  pid_ = -1;
}

// Any output path in `spawn` is replaced by a temporary file, so the text returned holds standard
// output and standard error together. The child is declared after the folder and so is destroyed
// first: one that overran the limit is stopped while its output file still exists.
std::optional<std::string> run(const Spawn& spawn, std::chrono::milliseconds limit) {
  test::TempFolder folder("launcher-e2e");
  Spawn copy = spawn;
  copy.output = folder.path() / "output";
  Child child(copy);
  const auto status = child.wait(limit);
  if (!status || *status != 0) return std::nullopt;
  return read_file(copy.output);
}

Display::Display() {
  // Xvfb picks a free display number and writes it to the descriptor given with -displayfd.
  for (int attempt = 0; attempt < 3 && name_.empty(); ++attempt) {
    int numbers[2];
    // A plain pipe, without O_CLOEXEC, because Xvfb must inherit the write end under the very
    // number passed on its command line. The parent closes its own copy after the start; otherwise
    // the read below would not see the end of input when Xvfb quits without writing.
    if (::pipe(numbers) != 0) throw std::runtime_error("pipe failed");
    Spawn spawn;
    spawn.argv = {"/usr/bin/Xvfb", "-displayfd", std::to_string(numbers[1]),
                  "-screen",       "0",          "1600x900x24",
                  "-nolisten",     "tcp",        "-noreset"};
    server_.emplace(spawn);
    ::close(numbers[1]);
    std::string digits;
    pollfd wait_for{numbers[0], POLLIN, 0};
    char c = 0;
    // The ten seconds apply to each byte. The loop ends at the line feed, at the end of input or
    // on a timeout, and without digits the server is stopped and another attempt made.
    while (::poll(&wait_for, 1, 10000) == 1 && ::read(numbers[0], &c, 1) == 1 && c != '\n') {
      digits.push_back(c);
    }
    ::close(numbers[0]);
    if (!digits.empty()) {
      name_ = ":" + digits;
    } else {
      server_.reset();
    }
  }
  if (name_.empty()) throw std::runtime_error("Xvfb did not start");
  // Park the pointer in a corner, away from every button.
  xdotool({"mousemove", "1599", "899"});
}

Display::~Display() {
  server_.reset();
}

std::optional<std::string> Display::xdotool(std::vector<std::string> arguments) const {
  Spawn spawn;
  spawn.argv = {"/usr/bin/xdotool"};
  spawn.argv.insert(spawn.argv.end(), arguments.begin(), arguments.end());
  spawn.env = {{"DISPLAY", name_}};
  return run(spawn);
}

// xdotool treats the name as a regular expression, so the title is escaped and anchored to match
// as a whole: "Quill (1)" becomes "^Quill \(1\)$". When several windows match, the last one listed
// is returned.
std::optional<std::string> Display::find_window(const std::string& title,
                                                std::chrono::milliseconds limit) const {
  std::string pattern = "^";
  for (const char c : title) {
    if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern += "$";
  return test::eventually(
      [&]() -> std::optional<std::string> {
        const auto found = xdotool({"search", "--onlyvisible", "--name", pattern});
        if (!found) return std::nullopt;
        std::istringstream lines(*found);
        std::string line, last;
        while (std::getline(lines, line)) {
          if (!line.empty()) last = line;
        }
        if (last.empty()) return std::nullopt;
        return last;
      },
      limit, 100ms);
}

bool Display::focus(const std::string& window) const {
  return xdotool({"windowfocus", "--sync", window}).has_value();
}

// The launcher looks at what went down during a frame, so two presses of one key in one frame
// count once, and a key and text typed in the same frame meet in the frame's order, not the
// player's. A player's pace keeps them in frames of their own.
constexpr auto PACE = 150ms;

void Display::type(const std::string& text) const {
  xdotool({"type", "--delay", "40", text});
  std::this_thread::sleep_for(PACE);
}

// Keys are separated by spaces and pressed one after another, each with its own pause; a
// combination such as "ctrl+a" has no space and stays one press.
void Display::key(const std::string& keys) const {
  std::istringstream names(keys);
  std::string name;
  while (names >> name) {
    xdotool({"key", name});
    std::this_thread::sleep_for(PACE);
  }
}

// x and y count from the window's corner, while the final move uses screen coordinates and puts
// the pointer back where the constructor parked it. The pauses keep move, press and departure from
// running together.
void Display::click(const std::string& window, int x, int y) const {
  xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
  std::this_thread::sleep_for(100ms);
  xdotool({"click", "1"});
  std::this_thread::sleep_for(100ms);
  xdotool({"mousemove", "1599", "899"});
}

void Display::resize(const std::string& window, int width, int height) const {
  xdotool({"windowsize", "--sync", window, std::to_string(width), std::to_string(height)});
}

std::optional<pid_t> Display::window_pid(const std::string& window) const {
  auto text = xdotool({"getwindowpid", window});
  if (!text) return std::nullopt;
  try {
    return static_cast<pid_t>(std::stol(*text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool Display::screenshot(const std::string& window, const std::filesystem::path& png) const {
  Spawn spawn;
  spawn.argv = {"/usr/bin/import", "-window", window, "png:" + png.string()};
  spawn.env = {{"DISPLAY", name_}};
  return run(spawn).has_value() && std::filesystem::exists(png);
}

// A picture in the result does not mean that `shown` accepted it, since the limit may have passed,
// so callers must test it again. The result is empty only when no picture could be taken and
// loaded.
std::optional<Picture> Display::wait_for_picture(const std::string& window,
                                                 const std::function<bool(const Picture&)>& shown,
                                                 std::chrono::milliseconds limit) const {
  test::TempFolder folder("launcher-e2e");
  const std::filesystem::path png = folder.path() / "shot.png";
  std::optional<Picture> last;
  // The last picture taken either way: a caller that finds it wrong shows what it saw.
  test::eventually(
      [&] {
        // Without the removal, the existence test in screenshot could pass on the file of an
        // earlier round.
        std::filesystem::remove(png);
        if (!screenshot(window, png)) return false;
        auto picture = Picture::load(png);
        if (!picture) return false;
        last = std::move(picture);
        return shown(*last);
      },
      limit, 50ms);
  return last;
}

bool Display::wait_for_colour(const std::string& window, int x, int y, Rgb colour,
                              std::chrono::milliseconds limit) const {
  const auto picture = wait_for_picture(
      window, [&](const Picture& p) { return near(p.at(x, y), colour); }, limit);
  return picture && near(picture->at(x, y), colour);
}

std::optional<Picture> Picture::load(const std::filesystem::path& png) {
  SDL_Surface* loaded = IMG_Load(png.c_str());
  if (loaded == nullptr) return std::nullopt;
  // On a little-endian machine this format lays the bytes out as red, green, blue, alpha, the
  // order in which at() reads them.
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ABGR8888, 0);
  SDL_FreeSurface(loaded);
  if (rgba == nullptr) return std::nullopt;
  Picture picture;
  picture.width_ = rgba->w;
  picture.height_ = rgba->h;
  picture.rgba_.resize(static_cast<std::size_t>(rgba->w) * rgba->h * 4);
  SDL_LockSurface(rgba);
  // Copied row by row because a surface's pitch may exceed width times 4; the picture's own rows
  // are packed without gaps.
  for (int y = 0; y < rgba->h; ++y) {
    std::memcpy(
        picture.rgba_.data() + static_cast<std::size_t>(y) * rgba->w * 4,
        static_cast<const std::uint8_t*>(rgba->pixels) + static_cast<std::size_t>(y) * rgba->pitch,
        static_cast<std::size_t>(rgba->w) * 4);
  }
  SDL_UnlockSurface(rgba);
  SDL_FreeSurface(rgba);
  return picture;
}

// Outside the picture each channel is -1, a value no real pixel has. Inside, in a picture 100
// wide, the pixel at x 3, y 2 starts at byte (2 * 100 + 3) * 4 = 812.
Rgb Picture::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return Rgb{-1, -1, -1};
  const std::size_t i = (static_cast<std::size_t>(y) * width_ + x) * 4;
  return Rgb{rgba_[i], rgba_[i + 1], rgba_[i + 2]};
}

// Each channel must be within the tolerance by itself. With 2, (10, 10, 10) is near (12, 12, 12)
// but not near (13, 10, 10).
bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

std::string describe(Rgb c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

}  // namespace quillmere::e2e
