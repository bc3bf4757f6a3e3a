// full_sync and close_the_rest on Linux: fsync reaches the drive's stable storage; glibc's spawn
// closes a range of descriptors by an action of its own.
#include <unistd.h>

#include "updates/native/system.hpp"

namespace launcher::updates::native {

int full_sync(int fd) {
  return ::fsync(fd);
}

bool close_the_rest(posix_spawn_file_actions_t* actions, short& /*flags*/) {
  return ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1) == 0;
}

}  // namespace launcher::updates::native
