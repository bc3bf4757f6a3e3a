// Which request goes where, and the release files: the only names that ever reach the file
// system are feed names ("<platform>.json") and artifact names ("<64 hex digits>.bin").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quillmere/file_descriptor.hpp"

namespace service {

enum class Route { SignIn, Register, Release, TicketCheck, Report, NotFound };

struct Routed {
  Route route = Route::NotFound;
  std::string release;  // the file name under /releases/, for Route::Release
};

// POST /session, POST /register, GET /releases/<name>, GET /auth/release (the ticket check a
// web server that serves the releases itself asks for) and POST /reports (a launcher's failure
// report); a query is ignored. A release name
// that no file may have is NotFound, but only after the ticket check (see the server).
Routed route(std::string_view method, std::string_view target);

// True for "<platform>.json" (lower-case words joined by single hyphens) and "<sha256>.bin".
bool release_name_ok(std::string_view name);

// A regular file of the releases folder, open for reading while it is sent.
class ReleaseFile {
 public:
  static std::optional<ReleaseFile> open(const std::filesystem::path& releases,
                                         std::string_view name);
  // A feed file the service chose itself (a staged or a channel's feed, see feed_choice.hpp),
  // named relative to the releases folder; no outside text ever reaches this.
  static std::optional<ReleaseFile> open_chosen_feed(const std::filesystem::path& releases,
                                                     std::string_view relative);
  ReleaseFile(ReleaseFile&&) noexcept = default;
  ReleaseFile& operator=(ReleaseFile&&) = delete;
  ReleaseFile(const ReleaseFile&) = delete;
  ~ReleaseFile() = default;

  std::uint64_t size() const { return size_; }
  std::string_view content_type() const { return type_; }
  // Reads up to `length` bytes at `offset`; 0 at the end, -1 on failure.
  long read(char* into, std::size_t length, std::uint64_t offset) const;
  // The same, but only what is in memory already: never waits for the disk. nullopt when the
  // first bytes are not (or the system cannot say), so a read() elsewhere must fetch them.
  std::optional<long> read_cached(char* into, std::size_t length, std::uint64_t offset) const;

 private:
  ReleaseFile(quillmere::FileDescriptor fd, std::uint64_t size, std::string_view type)
      : fd_(std::move(fd)), size_(size), type_(type) {}
  quillmere::FileDescriptor fd_;
  std::uint64_t size_ = 0;
  std::string_view type_;
};

}  // namespace service
