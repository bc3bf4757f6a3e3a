// full_sync, start_writeback (none), cloexec_pipe, preallocate, close_the_rest, prefault (none)
// and running_program on macOS. fsync only hands the data to the drive, which may keep it in its
// volatile cache; F_FULLFSYNC asks the drive to flush that cache too, and where a file system
// refuses it fsync is what is left. There is no fallocate: F_PREALLOCATE claims the space. There
// is no pipe2: the ends get close-on-exec by fcntl. Apple's spawn closes every descriptor that no
// action names under POSIX_SPAWN_CLOEXEC_DEFAULT. The dynamic loader knows the path of the main
// executable. No fexecve: a checked program runs from a link to the checked file in this user's
// private temporary folder.
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "quillmere/file_descriptor.hpp"
#include "quillmere/posix_io.hpp"

#include "updates/system.hpp"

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

int preallocate(int fd, std::uint64_t size) {
  // F_PREALLOCATE claims blocks past the file's physical end, so only what the file lacks is
  // asked for: a file resumed after a kill already holds its space, and asking for all of it
  // again could fail on a nearly full disk that has room for everything left to write.
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  const auto held = static_cast<std::uint64_t>(info.st_blocks) * 512;
  if (size > held) {
    // One contiguous run where the volume has one (faster to read back), else any blocks; all
    // of it or nothing either way.
    fstore_t store{};
    store.fst_flags = F_ALLOCATECONTIG | F_ALLOCATEALL;
    store.fst_posmode = F_PEOFPOSMODE;
    store.fst_offset = 0;
    store.fst_length = static_cast<off_t>(size - held);
    if (::fcntl(fd, F_PREALLOCATE, &store) == -1) {
      store.fst_flags = F_ALLOCATEALL;
      if (::fcntl(fd, F_PREALLOCATE, &store) == -1) {
        if (errno == ENOSPC || errno == EDQUOT) return errno;
        // A file system that claims no space ahead (a network share, FAT): the length alone.
      }
    }
  }
  // The claimed blocks lie past the end of the file until its length covers them, and a close
  // would give them back.
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

bool close_the_rest(posix_spawn_file_actions_t* actions, short& flags, int /*program*/) {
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

namespace {

// Copies the whole file open at `from` into a new file `to` (owner only, executable).
bool copy_file(int from, const std::filesystem::path& to) {
  quillmere::FileDescriptor copy(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  if (!copy || ::lseek(from, 0, SEEK_SET) != 0) return false;
  std::vector<std::uint8_t> block(1 << 20);
  for (;;) {
    const auto got = quillmere::posix::read_some(from, block);
    if (!got) return false;
    if (*got == 0) break;
    if (!quillmere::posix::write_all(copy.get(), std::span(block).first(*got))) return false;
  }
  return copy.close() == 0;
}

bool same_file(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

std::optional<std::filesystem::path> checked_program(int checked,
                                                     const std::filesystem::path& installed) {
  // This user's own temporary folder (under /var/folders, mode 0700), not the install root: no
  // one else can put another file under the name a spawn runs.
  std::array<char, PATH_MAX> temporary{};
  const std::size_t length =
      ::confstr(_CS_DARWIN_USER_TEMP_DIR, temporary.data(), temporary.size());
  if (length == 0 || length > temporary.size()) return std::nullopt;
  std::string folder = std::filesystem::path(temporary.data()) / "quillmere-start.XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return std::nullopt;
  // The same name as the installed file, so the started build knows itself by its digest.
  std::filesystem::path program = std::filesystem::path(folder) / installed.filename();

  struct stat opened {};
  if (::fstat(checked, &opened) != 0) return std::nullopt;
  // A link is the checked file itself only if the name still led there: compared after linking.
  struct stat linked {};
  if (::link(installed.c_str(), program.c_str()) == 0) {
    if (::lstat(program.c_str(), &linked) == 0 && same_file(linked, opened)) return program;
    ::unlink(program.c_str());
  }
  // Another volume, or the name was swapped since the check: the checked bytes, copied.
  if (copy_file(checked, program)) return program;
  ::unlink(program.c_str());
  ::rmdir(folder.c_str());
  return std::nullopt;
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
