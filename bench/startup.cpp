// bench-startup: start-up to the first finished frame. Starts the real launcher binary with a
// preview argument (one frame drawn, saved as a picture under target/, then the process ends) in
// a fresh working folder with its own HOME, and reports over several runs the wall time from the
// start of the process to its exit and to the moment the picture was written (inotify on target/,
// close after writing), with the launcher's CPU time and peak memory from wait4. It runs under
// SDL's offscreen driver and, when Xvfb is installed, again under a private Xvfb display.
// Under Xvfb it then times the first frame on the screen without any picture saved: the launcher
// (its form, its splash) and a bare SDL program that opens the same window and presents the same
// backdrop (bench-bare-window) take turns, one pair after the other, each until the middle of its
// window leaves the black of the empty screen, then asked to close (SIGTERM); peak memory from
// wait4.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path LAUNCHER = QUILLMERE_BENCH_LAUNCHER;
const fs::path BARE_WINDOW = QUILLMERE_BENCH_BARE_WINDOW;
const fs::path BACKDROP = QUILLMERE_BENCH_BACKDROP;

// How long one launcher run may take before it counts as hung.
constexpr auto RUN_LIMIT = std::chrono::seconds(60);

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A folder from mkdtemp, removed with its contents at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "bench-startup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Starts argv with exactly the given environment, in folder cwd, output to the file `output`
// (or /dev/null); -1 on failure.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& cwd, const fs::path& output) {
  std::vector<char*> args, vars;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
  vars.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), vars.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<fs::path> find_program(const char* name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// A private Xvfb server on the first free display number from 90 on, stopped at the end.
class Xvfb {
 public:
  static std::optional<Xvfb> start(const fs::path& program) {
    for (int number = 90; number < 190; ++number) {
      const std::string n = std::to_string(number);
      const fs::path socket = "/tmp/.X11-unix/X" + n;
      if (fs::exists("/tmp/.X" + n + "-lock") || fs::exists(socket)) continue;
      const pid_t pid = spawn({program.string(), ":" + n, "-nolisten", "tcp", "-screen", "0",
                               "1600x900x24", "-noreset", "-br"},
                              {}, "/", "/dev/null");
      if (pid < 0) return std::nullopt;
      Xvfb server(pid, ":" + n);
      // Ready once its socket accepts a connection; gone if another server took the number.
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
          server.pid_ = -1;
          break;
        }
        if (accepts(socket)) return server;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return std::nullopt;
  }

  Xvfb(Xvfb&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), name_(std::move(other.name_)) {}
  Xvfb& operator=(Xvfb&&) = delete;
  ~Xvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& name() const { return name_; }

 private:
  Xvfb(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}

  static bool accepts(const fs::path& socket) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  pid_t pid_;
  std::string name_;
};

struct Run {
  double exit_ms = 0;
  std::optional<double> picture_ms;  // when the picture file was closed after writing
  double cpu_ms = 0;                 // the launcher's user + system time, all threads
  double peak_mib = 0;               // its resident high-water mark
};

// One launcher run in a fresh working folder; nothing when it failed (the reason is printed).
std::optional<Run> run_once(const std::string& argument, const std::string& picture,
                            const std::string& display_variable) {
  TempDir work;
  const fs::path target = work.path() / "target";
  fs::create_directory(target);
  fs::create_directory(work.path() / "home");
  const fs::path output = work.path() / "output";

  Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  const bool watching = watch.get() >= 0 && ::inotify_add_watch(watch.get(), target.c_str(),
                                                                IN_CLOSE_WRITE | IN_MOVED_TO) >= 0;

  const std::vector<std::string> env{"HOME=" + (work.path() / "home").string(), display_variable};
  const auto t0 = Clock::now();
  const pid_t pid = spawn({LAUNCHER.string(), argument}, env, work.path(), output);
  if (pid < 0) {
    std::fprintf(stderr, "cannot start %s\n", LAUNCHER.c_str());
    return std::nullopt;
  }
  // Through syscall: the glibc 2.36 header declares pidfd_open without C linkage for C++.
  Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  Run run;
  bool done = false;
  while (!done) {
    std::array<pollfd, 2> fds{pollfd{exited.get(), POLLIN, 0},
                              pollfd{watching ? watch.get() : -1, POLLIN, 0}};
    const auto left = RUN_LIMIT - (Clock::now() - t0);
    const int timeout = static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
    if (::poll(fds.data(), fds.size(), timeout) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      std::fprintf(stderr, "%s did not end within %lld s\n", argument.c_str(),
                   static_cast<long long>(RUN_LIMIT.count()));
      return std::nullopt;
    }
    const auto now = Clock::now();
    if ((fds[1].revents & POLLIN) != 0) {
      alignas(inotify_event) char buffer[4096];
      const ssize_t got = ::read(watch.get(), buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && picture == event->name && !run.picture_ms) {
          run.picture_ms = ms(now - t0);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if ((fds[0].revents & POLLIN) != 0) {
      int status = 0;
      rusage usage{};
      ::wait4(pid, &status, 0, &usage);
      run.exit_ms = ms(now - t0);
      run.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
      run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
      done = true;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d):\n%s\n", argument.c_str(), status,
                     read_text(output).c_str());
        return std::nullopt;
      }
    }
  }
  if (!fs::exists(target / picture)) {
    std::fprintf(stderr, "%s ended without target/%s\n", argument.c_str(), picture.c_str());
    return std::nullopt;
  }
  return run;
}

struct Spread {
  double median, low, high;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

void print_row(const char* what, const std::vector<double>& values, const char* unit,
               int decimals = 1) {
  const Spread s = spread(values);
  std::printf("    %-22s median %7.*f %s   min %7.*f   max %7.*f\n", what, decimals, s.median, unit,
              decimals, s.low, decimals, s.high);
}

// One untimed run (page cache, font cache, driver start), then `runs` timed ones.
bool measure(const char* mode, const std::string& display_variable, int runs) {
  struct Case {
    const char* argument;
    const char* picture;
  };
  for (const Case c : {Case{"--preview", "launcher.png"}, Case{"--preview-studio", "ferrow.png"}}) {
    if (!run_once(c.argument, c.picture, display_variable)) return false;
    std::vector<double> exit, picture, cpu, peak;
    for (int i = 0; i < runs; ++i) {
      auto run = run_once(c.argument, c.picture, display_variable);
      if (!run) return false;
      exit.push_back(run->exit_ms);
      if (run->picture_ms) picture.push_back(*run->picture_ms);
      cpu.push_back(run->cpu_ms);
      peak.push_back(run->peak_mib);
    }
    std::printf("%s, launcher %s (target/%s), %d runs\n", mode, c.argument, c.picture, runs);
    if (!picture.empty()) print_row("start to picture", picture, "ms ");
    print_row("start to exit", exit, "ms ");
    print_row("launcher CPU", cpu, "ms ");
    print_row("launcher peak RSS", peak, "MiB");
    std::fflush(stdout);
  }
  return true;
}

// The screen's pixel at the middle of a centred 1000 x 600 window on the 1600 x 900 screen.
constexpr int MIDDLE_X = 800, MIDDLE_Y = 450;

struct Shown {
  double first_frame_ms = 0;
  double cpu_ms = 0;
  double peak_mib = 0;
};

// Starts `argv` on the display and times its first frame: until the middle of its window is no
// longer black (the empty screen, and a window that has not drawn yet). Then asks it to close.
std::optional<Shown> first_frame(Display* x, const std::vector<std::string>& argv,
                                 const std::string& display_variable) {
  TempDir work;
  fs::create_directory(work.path() / "home");
  const Window root = DefaultRootWindow(x);
  const auto pixel = [&] {
    XImage* image = XGetImage(x, root, MIDDLE_X, MIDDLE_Y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0UL;
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return value & 0xFFFFFFUL;
  };
  const auto until_black = Clock::now() + std::chrono::seconds(10);
  while (pixel() != 0 && Clock::now() < until_black) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the last window is gone
  }
  const std::vector<std::string> env{"HOME=" + (work.path() / "home").string(), display_variable};
  const auto t0 = Clock::now();
  const pid_t pid = spawn(argv, env, work.path(), work.path() / "output");
  if (pid < 0) return std::nullopt;
  Shown shown;
  bool seen = false;
  while (Clock::now() - t0 < RUN_LIMIT) {
    if (pixel() != 0) {
      shown.first_frame_ms = ms(Clock::now() - t0);
      seen = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  shown.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  shown.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (!seen) {
    std::fprintf(stderr, "%s drew nothing within the limit:\n%s\n", argv[0].c_str(),
                 read_text(work.path() / "output").c_str());
    return std::nullopt;
  }
  return shown;
}

// Pairs of runs under Xvfb, the bare program first in each, after one untimed run of each.
bool measure_first_frames(const std::string& display_name, int runs) {
  Display* x = XOpenDisplay(display_name.c_str());
  if (x == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", display_name.c_str());
    return false;
  }
  struct Program {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> frame, cpu, peak, ratio;
  };
  std::vector<Program> programs{
      {"bare SDL window, backdrop", {BARE_WINDOW.string(), BACKDROP.string()}, {}, {}, {}, {}},
      {"launcher --form (form)", {LAUNCHER.string(), "--form"}, {}, {}, {}, {}},
      {"launcher (studio splash)", {LAUNCHER.string()}, {}, {}, {}, {}}};
  const std::string variable = "DISPLAY=" + display_name;
  for (int round = -1; round < runs; ++round) {
    double bare = 0;
    for (Program& program : programs) {
      const auto shown = first_frame(x, program.argv, variable);
      if (!shown) {
        XCloseDisplay(x);
        return false;
      }
      if (round < 0) continue;  // warm-up
      if (&program == &programs.front()) bare = shown->first_frame_ms;
      program.frame.push_back(shown->first_frame_ms);
      program.cpu.push_back(shown->cpu_ms);
      program.peak.push_back(shown->peak_mib);
      program.ratio.push_back(shown->first_frame_ms / bare);
    }
  }
  XCloseDisplay(x);
  std::printf("Xvfb %s, start to first frame on the screen, %d interleaved rounds\n",
              display_name.c_str(), runs);
  for (const Program& program : programs) {
    std::printf("  %s\n", program.name);
    print_row("first frame", program.frame, "ms ");
    print_row("CPU to close", program.cpu, "ms ");
    print_row("peak RSS", program.peak, "MiB");
    if (&program != &programs.front()) print_row("ratio to bare", program.ratio, "   ", 3);
  }
  std::printf("  target: the form's first frame within 1.2 x the bare window's\n");
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::printf("launcher: %s\n", LAUNCHER.c_str());
  if (!measure("SDL_VIDEODRIVER=offscreen", "SDL_VIDEODRIVER=offscreen", runs)) return 1;

  const auto program = find_program("Xvfb");
  if (!program) {
    std::printf("Xvfb not found: no run on an X display\n");
    return 0;
  }
  auto server = Xvfb::start(*program);
  if (!server) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  const std::string mode = "Xvfb " + server->name();
  if (!measure(mode.c_str(), "DISPLAY=" + server->name(), runs)) return 1;
  return measure_first_frames(server->name(), runs) ? 0 : 1;
}
