// The two places where starting programs and writing files differ between the systems the
// launcher runs on. One implementation file per system beside this one (linux.cpp, macos.cpp),
// chosen by CMake.
#pragma once

#include <spawn.h>

namespace launcher::updates::native {

// Forces the file's contents to stable storage: through the drive's own cache where the system
// can ask for that. 0 on success, else -1 with errno set.
int full_sync(int fd);

// Adds to `actions` (and `flags`, the spawn attribute flags) what makes the child keep only
// descriptors 0, 1 and 2 as the actions before this one left them. False when an action fails.
bool close_the_rest(posix_spawn_file_actions_t* actions, short& flags);

}  // namespace launcher::updates::native
