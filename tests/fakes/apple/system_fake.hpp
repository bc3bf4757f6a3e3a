// A scripted stand-in for the Darwin system calls of the launcher's macOS file and process code
// (updates/system_macos.cpp) that other systems lack: fcntl's F_PREALLOCATE and F_FULLFSYNC,
// Apple's spawn addition and the loader's executable path. Linked into a test in place of
// Darwin's C library additions, on a system that is not a Mac; every other fcntl command goes to
// the real one. A test sets the volume's free space, runs the code on real files, and reads back
// each space request. Safe from several threads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace apple_fake {

// One F_PREALLOCATE request as it arrived, and the error it was answered with (0: granted).
struct Preallocation {
  unsigned int flags = 0;
  int posmode = 0;
  off_t offset = 0;
  off_t length = 0;
  int error = 0;
  bool operator==(const Preallocation&) const = default;
};

// A volume with room for everything, F_FULLFSYNC accepted, and no requests recorded.
void reset_volume();

// The bytes the volume can still hand out: a request for more fails with ENOSPC. A request with
// F_ALLOCATECONTIG also fails (ENOSPC) above `contiguous`, the longest free run, when given.
void set_free_space(std::uint64_t free, std::optional<std::uint64_t> contiguous = std::nullopt);

// Every later F_PREALLOCATE fails with `error` (ENOTSUP: a file system that claims nothing ahead).
void fail_preallocate(int error);

// Every later F_FULLFSYNC fails with `error` (ENOTSUP: a file system that cannot flush the
// drive's cache); 0 has it accepted again.
void fail_full_fsync(int error);

// The F_PREALLOCATE requests since the last reset, in order.
std::vector<Preallocation> preallocations();

}  // namespace apple_fake
