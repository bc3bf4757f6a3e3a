// One content install at a time in an install root: two launchers started together on the same
// revision would otherwise build it in the same staging folder at once, each undoing the other's
// files and journal. The second waits for the first and then finds the revision in place.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>

#include "messages.hpp"
#include "quillmere/file_descriptor.hpp"

namespace launcher::updates {

// How long an install waits for another one in the same root before it gives up: long enough
// for a patch or a check that another launcher is finishing, short of leaving the player with a
// window that waits on a stuck one without end.
inline constexpr std::chrono::milliseconds INSTALL_LOCK_PATIENCE = std::chrono::minutes(5);

// An exclusive hold on a lock file, released when the object goes (or its process ends, killed
// or not: the system drops the hold with the last descriptor). flock() locks an open file, not a
// process, so it also keeps apart two jobs of one process (an abandoned one still running).
class InstallLock {
 public:
  // Takes the hold on `file` (made if missing), waiting at most `patience` while another holds
  // it. "Download interrupted. Try again." when the wait runs out, "Check permissions and free
  // space." when the file cannot be made. A file system without locks gives a hold of no effect,
  // as installs were before there was one.
  static std::expected<InstallLock, Message> take(
      const std::filesystem::path& file,
      std::chrono::milliseconds patience = INSTALL_LOCK_PATIENCE);

 private:
  explicit InstallLock(quillmere::FileDescriptor fd) : fd_(std::move(fd)) {}
  quillmere::FileDescriptor fd_;
};

}  // namespace launcher::updates
