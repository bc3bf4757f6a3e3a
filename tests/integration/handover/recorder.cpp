// Test child: records how it was started into the folder named by $QUILLMERE_RECORD, which it
// fills under a temporary name and then renames, so a reader sees all of it or nothing:
//   args   every argument after argv[0], each followed by a line feed
//   stdin  the bytes of standard input up to its end (only with $QUILLMERE_RECORD_STDIN set)
//   fds    the open descriptor numbers, one per line
//   info   "key value" lines: cwd, pgid, sid, sigpipe (default/ignored/handled), blocked (count),
//          and fd0/fd1/fd2 as "device:inode" of what each standard descriptor refers to
// With $QUILLMERE_RECORD_STARTS set it first appends one line to that file, so that a test can
// count how often it was started; with $QUILLMERE_RECORD empty it records nothing (it still reads
// its input first when asked to).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "closed";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/dev/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int fd = std::atoi(name.c_str());
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  return fds;
}

}  // namespace

int main(int argc, char** argv) {
  const char* target = std::getenv("QUILLMERE_RECORD");
  if (target == nullptr) return 3;
  if (const char* starts = std::getenv("QUILLMERE_RECORD_STARTS")) {
    const int log = ::open(starts, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log >= 0) {
      static_cast<void>(::write(log, "started\n", 8));
      ::close(log);
    }
  }
  // Look before opening anything of our own.
  const std::vector<int> fds = open_descriptors();

  std::string input;
  if (std::getenv("QUILLMERE_RECORD_STDIN") != nullptr) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) break;
      input.append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (*target == '\0') return 0;

  struct sigaction pipe_action {};
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  const char* sigpipe = pipe_action.sa_handler == SIG_DFL   ? "default"
                        : pipe_action.sa_handler == SIG_IGN ? "ignored"
                                                            : "handled";
  sigset_t blocked;
  ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
  int blocked_count = 0;
  for (int signal = 1; signal < NSIG; ++signal) blocked_count += sigismember(&blocked, signal) == 1;

  const std::filesystem::path final_dir = target;
  const std::filesystem::path part_dir = final_dir.string() + ".part";
  std::filesystem::create_directories(part_dir);
  {
    std::ofstream args(part_dir / "args", std::ios::binary);
    for (int i = 1; i < argc; ++i) args << argv[i] << '\n';
    std::ofstream(part_dir / "stdin", std::ios::binary) << input;
    std::ofstream fd_list(part_dir / "fds");
    for (const int fd : fds) fd_list << fd << '\n';
    std::ofstream info(part_dir / "info");
    info << "cwd " << std::filesystem::current_path().string() << '\n'
         << "pgid " << ::getpgrp() << '\n'
         << "sid " << ::getsid(0) << '\n'
         << "sigpipe " << sigpipe << '\n'
         << "blocked " << blocked_count << '\n'
         << "fd0 " << identity(0) << '\n'
         << "fd1 " << identity(1) << '\n'
         << "fd2 " << identity(2) << '\n';
  }
  std::filesystem::rename(part_dir, final_dir);
  return 0;
}
