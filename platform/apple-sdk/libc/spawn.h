// The system's <spawn.h> with Apple's additions that the macOS code uses, written from Apple's
// posix_spawnattr_setflags(3) and posix_spawn_file_actions_addclose(3) manual pages, for
// compiling the macOS sources on other systems.
#pragma once

#include_next <spawn.h>

// Every descriptor not named by a file action is closed in the child, as if marked close-on-exec.
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000

#ifdef __cplusplus
extern "C" {
#endif

// Keeps the descriptor open in the child under POSIX_SPAWN_CLOEXEC_DEFAULT.
int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* file_actions, int filedes);

#ifdef __cplusplus
}
#endif
