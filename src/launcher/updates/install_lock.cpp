#include "updates/install_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

namespace launcher::updates {

std::expected<InstallLock, Message> InstallLock::take(const std::filesystem::path& file,
                                                      std::chrono::milliseconds patience) {
  quillmere::FileDescriptor fd(
      ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(message::CHECK_PERMISSIONS);
  // Tried without blocking, again and again: a blocking flock() could not be given up after a
  // while. The holder's end is seen within one pause.
  constexpr auto PAUSE = std::chrono::milliseconds(50);
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return InstallLock(std::move(fd));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return InstallLock(std::move(fd));  // no locks on this file system
    if (std::chrono::steady_clock::now() >= until) {
      return std::unexpected(message::DOWNLOAD_INTERRUPTED);
    }
    std::this_thread::sleep_for(PAUSE);
  }
}

}  // namespace launcher::updates
