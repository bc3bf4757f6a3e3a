// full_sync, start_writeback, cloexec_pipe, close_the_rest, checked_program, prefault and
// running_program on Linux:
// fsync reaches the drive's stable storage; sync_file_range starts write-back without waiting;
// glibc's spawn closes a range of descriptors by an action of its own; madvise faults pages in
// ahead; /proc/self/exe is the running executable; pipe2 sets close-on-exec at creation; an
// open file is run through its /proc/self/fd name, as glibc's fexecve does.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "updates/system.hpp"

namespace launcher::updates::native {

int full_sync(int fd) {
  return ::fsync(fd);
}

void start_writeback(int fd, std::uint64_t offset, std::size_t length) {
  static_cast<void>(::sync_file_range(fd, static_cast<off64_t>(offset),
                                      static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE));
}

bool cloexec_pipe(int (&ends)[2]) {
  return ::pipe2(ends, O_CLOEXEC) == 0;
}

int preallocate(int fd, std::uint64_t size) {
  if (size == 0) return 0;
  return ::posix_fallocate(fd, 0, static_cast<off_t>(size));
}

bool close_the_rest(posix_spawn_file_actions_t* actions, short& /*flags*/, int program) {
  if (program < 0)
    return ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1) == 0;
  // Everything but the program's descriptor, which its close-on-exec flag closes at the exec.
  // glibc ignores a close action for a descriptor that is not open.
  for (int fd = STDERR_FILENO + 1; fd < program; ++fd) {
    if (::posix_spawn_file_actions_addclose(actions, fd) != 0) return false;
  }
  if (::posix_spawn_file_actions_addclosefrom_np(actions, program + 1) != 0) return false;
  // A script's interpreter opens the script by the name it is run as, after the exec: there the
  // descriptor must stay open. dup2 onto itself clears close-on-exec in the child (glibc).
  char magic[2] = {};
  if (::pread(program, magic, sizeof magic, 0) == 2 && magic[0] == '#' && magic[1] == '!') {
    return ::posix_spawn_file_actions_adddup2(actions, program, program) == 0;
  }
  return true;
}

std::optional<std::filesystem::path> checked_program(int checked,
                                                     const std::filesystem::path& /*installed*/) {
  // The exec resolves this name to the open file itself; the file need have no name at all.
  return std::filesystem::path("/proc/self/fd") / std::to_string(checked);
}

void prefault(std::uint8_t* data, std::size_t size) {
  // Since Linux 5.14; an older kernel refuses it and the pages fault in as they are written.
  static_cast<void>(::madvise(data, size, MADV_POPULATE_WRITE));
}

std::optional<RunningProgram> running_program() {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return RunningProgram{"/proc/self/exe", target.filename().string()};
}

}  // namespace launcher::updates::native
