/*
 * Maps a request's method and path to a route and opens release files for reading. The router only
 * cuts out the name after the prefix; ReleaseFile::open checks that name before it touches the
 * file system, then owns the descriptor until it is destroyed.
 */
#include "routes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "quillmere/release_limits.hpp"

namespace service {

namespace {

constexpr std::string_view RELEASES = "/releases/";

bool lower_hex(char c) {
  return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9');
}

}  // namespace

bool release_name_ok(std::string_view name) {
  if (name.ends_with(".json")) return quillmere::platform_name_ok(name.substr(0, name.size() - 5));
  // 64 digits and the 4 characters of ".bin".
  if (!name.ends_with(".bin") || name.size() != 64 + 4) return false;
  return std::all_of(name.begin(), name.end() - 4, lower_hex);
}

Routed route(std::string_view method, std::string_view target) {
  // Without a '?', find returns npos and substr keeps the whole target.
  const std::string_view path = target.substr(0, target.find('?'));
  if (method == "POST" && path == "/session") return {.route = Route::SignIn, .release = {}};
  if (method == "POST" && path == "/register") return {.route = Route::Register, .release = {}};
  if (method == "GET" && path == "/auth/release")
    return {.route = Route::TicketCheck, .release = {}};
  if (method == "GET" && path.starts_with(RELEASES)) {
    return {.route = Route::Release, .release = std::string(path.substr(RELEASES.size()))};
  }
  return {};
}

std::optional<ReleaseFile> ReleaseFile::open(const std::filesystem::path& releases,
                                             std::string_view name) {
  if (!release_name_ok(name)) return std::nullopt;
  const std::filesystem::path path = releases / name;
  // O_NOFOLLOW makes the open fail when the name is a symbolic link; O_CLOEXEC keeps the
  // descriptor out of programs started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  // Built before the checks below, so that an early return closes the descriptor. The size stays 0
  // until fstat has given it.
  ReleaseFile file(fd, 0,
                   name.ends_with(".json") ? "application/json" : "application/octet-stream");
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  file.size_ = static_cast<std::uint64_t>(info.st_size);
  return file;
}

// The source is left with -1, so only one of the two closes the descriptor.
ReleaseFile::ReleaseFile(ReleaseFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), type_(other.type_) {}

ReleaseFile::~ReleaseFile() {
  if (fd_ >= 0) ::close(fd_);
}

long ReleaseFile::read(char* into, std::size_t length, std::uint64_t offset) const {
  // pread leaves the file position alone, so reads do not depend on each other's order. It may
  // return less than asked, 0 at the end and -1 on failure.
  return ::pread(fd_, into, length, static_cast<off_t>(offset));
}

}  // namespace service
