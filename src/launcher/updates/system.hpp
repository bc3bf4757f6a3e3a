// The places where starting programs, writing files and finding our own executable differ between
// the systems the launcher runs on. One implementation file per system beside this one
// (system_linux.cpp, system_macos.cpp), chosen by CMake.
#pragma once

#include <spawn.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace launcher::updates::native {

// Forces the file's contents to stable storage: through the drive's own cache where the system
// can ask for that. 0 on success, else -1 with errno set.
int full_sync(int fd);

// Asks the system to start writing [offset, offset + length) of the file to the disk now,
// without waiting for it; a hint, so nothing is reported. full_sync still makes it durable.
void start_writeback(int fd, std::uint64_t offset, std::size_t length);

// Opens a pipe whose two ends are close-on-exec. On Linux both flags are set in the same call, so
// a program another thread starts meanwhile never gets an end; elsewhere they are set right after
// (that program still gets none of ours: every spawn here closes all but 0, 1 and 2). False on
// failure, with nothing left open.
bool cloexec_pipe(int (&ends)[2]);

// Claims the disk space of a file of `size` bytes now, so that a disk too small fails here and
// not half-way through the writes: 0 on success, else an errno value (ENOSPC). Where the system
// cannot claim space ahead, the file only gets its length.
int preallocate(int fd, std::uint64_t size);

// Adds to `actions` (and `flags`, the spawn attribute flags) what makes the child keep only
// descriptors 0, 1 and 2 as the actions before this one left them. `program`, when not -1, is the
// close-on-exec descriptor of a checked program to run (see checked_program): left open up to
// the exec, which closes it, unless the program is a script, whose interpreter reads it through
// that descriptor. False when an action fails.
bool close_the_rest(posix_spawn_file_actions_t* actions, short& flags, int program);

// The path a spawn runs so that what starts is the very file open at `checked` (read-only,
// close-on-exec), whatever has taken the name `installed` since it was checked. Linux: the
// descriptor's own name under /proc/self/fd, run as fexecve runs it. macOS, which has no
// fexecve: a hard link to that file in a new folder of this user's temporary folder, which no
// one else may change (a copy of it when no link can be made there). Nothing when it cannot be
// made.
std::optional<std::filesystem::path> checked_program(int checked,
                                                     const std::filesystem::path& installed);

// Maps the pages of [data, data + size) in now, without changing what they hold, so that filling
// them later takes no page fault; safe while another thread writes there. A start on a page.
// Where the system cannot, nothing happens and the pages fault in as they are first touched.
void prefault(std::uint8_t* data, std::size_t size);

// The file this process runs from: a path that stat() resolves to that very file (on Linux a link
// of /proc that stays with the running file even after its name was replaced), and the file's
// own name in its folder. Nothing when the system cannot say.
struct RunningProgram {
  std::filesystem::path path;
  std::string name;
};
std::optional<RunningProgram> running_program();

}  // namespace launcher::updates::native
