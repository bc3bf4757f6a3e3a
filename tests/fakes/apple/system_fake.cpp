// The fake's volume and the Darwin calls it answers. A granted F_PREALLOCATE really claims the
// blocks past the file's allocated end (fallocate, keeping the length), so a test sees the file's
// allocation grow as on a Mac; F_FULLFSYNC is fsync unless a test has it refused.
#include "system_fake.hpp"

#include <fcntl.h>
#include <mach-o/dyld.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

namespace apple_fake {
namespace {

struct Volume {
  std::mutex mutex;
  std::optional<std::uint64_t> free;
  std::optional<std::uint64_t> contiguous;
  int failure = 0;
  int full_fsync_failure = 0;
  std::vector<Preallocation> requests;
};

Volume& volume() {
  static Volume instance;
  return instance;
}

int preallocate(int fd, fstore_t* store) {
  Volume& v = volume();
  const std::lock_guard lock(v.mutex);
  Preallocation request{store->fst_flags, store->fst_posmode, store->fst_offset, store->fst_length,
                        0};
  const auto length = static_cast<std::uint64_t>(store->fst_length);
  struct stat info {};
  if (v.failure != 0) {
    request.error = v.failure;
  } else if (store->fst_posmode != F_PEOFPOSMODE || store->fst_offset != 0 ||
             store->fst_length <= 0 || (store->fst_flags & ~(F_ALLOCATECONTIG | F_ALLOCATEALL))) {
    request.error = EINVAL;  // not a request the macOS code means to make
  } else if ((v.free && length > *v.free) ||
             ((store->fst_flags & F_ALLOCATECONTIG) && v.contiguous && length > *v.contiguous)) {
    request.error = ENOSPC;
  } else if (::fstat(fd, &info) != 0 ||
             ::fallocate(fd, FALLOC_FL_KEEP_SIZE, info.st_blocks * 512, store->fst_length) != 0) {
    request.error = errno;
  }
  v.requests.push_back(request);
  if (request.error != 0) {
    errno = request.error;
    return -1;
  }
  if (v.free) *v.free -= length;
  store->fst_bytesalloc = store->fst_length;
  return 0;
}

// F_FULLFSYNC: the flush through the drive's cache is fsync here.
int full_fsync(int fd) {
  Volume& v = volume();
  const std::lock_guard lock(v.mutex);
  if (v.full_fsync_failure != 0) {
    errno = v.full_fsync_failure;
    return -1;
  }
  return ::fsync(fd);
}

}  // namespace

void reset_volume() {
  Volume& v = volume();
  const std::lock_guard lock(v.mutex);
  v.free.reset();
  v.contiguous.reset();
  v.failure = 0;
  v.full_fsync_failure = 0;
  v.requests.clear();
}

void set_free_space(std::uint64_t free, std::optional<std::uint64_t> contiguous) {
  Volume& v = volume();
  const std::lock_guard lock(v.mutex);
  v.free = free;
  v.contiguous = contiguous;
}

void fail_preallocate(int error) {
  Volume& v = volume();
  const std::lock_guard lock(v.mutex);
  v.failure = error;
}

void fail_full_fsync(int error) {
  Volume& v = volume();
  const std::lock_guard lock(v.mutex);
  v.full_fsync_failure = error;
}

std::vector<Preallocation> preallocations() {
  Volume& v = volume();
  const std::lock_guard lock(v.mutex);
  return v.requests;
}

}  // namespace apple_fake

// The C library's fcntl, taken over for the whole test program: the two Darwin commands here,
// every other one passed to the kernel as the C library would pass it.
extern "C" int fcntl(int fd, int cmd, ...) {
  va_list arguments;
  va_start(arguments, cmd);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (cmd == F_PREALLOCATE) return apple_fake::preallocate(fd, static_cast<fstore_t*>(argument));
  if (cmd == F_FULLFSYNC) return apple_fake::full_fsync(fd);
  return static_cast<int>(::syscall(SYS_fcntl, fd, cmd, argument));
}

extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize) {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length < 0) return -1;
  if (static_cast<std::size_t>(length) + 1 > *bufsize) {
    *bufsize = static_cast<uint32_t>(length + 1);
    return -1;
  }
  std::memcpy(buf, path, static_cast<std::size_t>(length));
  buf[length] = '\0';
  return 0;
}

extern "C" int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* file_actions,
                                                      int filedes) {
  // What inheriting means here: dup2 onto itself clears close-on-exec in the child (glibc).
  return ::posix_spawn_file_actions_adddup2(file_actions, filedes, filedes);
}
