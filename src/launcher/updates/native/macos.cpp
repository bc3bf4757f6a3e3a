// full_sync, start_writeback (none), cloexec_pipe, close_the_rest, prefault (none) and
// running_program on macOS. fsync only hands the data to the drive, which may keep it in its
// volatile cache; F_FULLFSYNC asks the drive to flush that cache too, and where a file system
// refuses it fsync is what is left. There is no pipe2: the ends get close-on-exec by fcntl.
// Apple's spawn closes every descriptor that no action names under POSIX_SPAWN_CLOEXEC_DEFAULT.
// The dynamic loader knows the path of the main executable.
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <unistd.h>

#include <vector>

#include "updates/native/system.hpp"

namespace launcher::updates::native {

int full_sync(int fd) {
  // Some file systems refuse F_FULLFSYNC (network shares, FAT, some disk images): fsync is then
  // the most there is, and it still reports a real write failure.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
  return ::fsync(fd);
}

bool cloexec_pipe(int (&ends)[2]) {
  if (::pipe(ends) != 0) return false;
  for (const int end : ends) {
    if (::fcntl(end, F_SETFD, FD_CLOEXEC) != 0) {
      ::close(ends[0]);
      ::close(ends[1]);
      return false;
    }
  }
  return true;
}

bool close_the_rest(posix_spawn_file_actions_t* actions, short& flags) {
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::posix_spawn_file_actions_addinherit_np(actions, fd) != 0) return false;
  }
  return true;
}

void start_writeback(int /*fd*/, std::uint64_t /*offset*/, std::size_t /*length*/) {
  // No such hint here: F_FULLFSYNC at the commit writes everything.
}

void prefault(std::uint8_t* /*data*/, std::size_t /*size*/) {
  // No call for it here: the pages fault in as the download first writes them.
}

std::optional<RunningProgram> running_program() {
  std::uint32_t size = 1024;
  std::vector<char> path(size);
  if (::_NSGetExecutablePath(path.data(), &size) != 0) {
    path.resize(size);  // size now holds what the path needs
    if (::_NSGetExecutablePath(path.data(), &size) != 0) return std::nullopt;
  }
  const std::filesystem::path program(path.data());
  return RunningProgram{program, program.filename().string()};
}

}  // namespace launcher::updates::native
