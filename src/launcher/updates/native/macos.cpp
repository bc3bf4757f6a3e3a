// full_sync and close_the_rest on macOS. fsync only hands the data to the drive, which may keep it
// in its volatile cache; F_FULLFSYNC asks the drive to flush that cache too. Apple's spawn closes
// every descriptor that no action names under POSIX_SPAWN_CLOEXEC_DEFAULT.
#include <fcntl.h>
#include <unistd.h>

#include "updates/native/system.hpp"

namespace launcher::updates::native {

int full_sync(int fd) {
  return ::fcntl(fd, F_FULLFSYNC);
}

bool close_the_rest(posix_spawn_file_actions_t* actions, short& flags) {
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::posix_spawn_file_actions_addinherit_np(actions, fd) != 0) return false;
  }
  return true;
}

}  // namespace launcher::updates::native
