/*
 * Maps a request's method and path to a Route, and opens and reads the release files that a
 * Release route names. route() only cuts the name out of the path; open() checks it before any
 * path is built, then shares open_chosen_feed() with feeds the service picked itself. The
 * resulting ReleaseFile keeps one descriptor, and the session reads it piece by piece, trying
 * read_cached() before read().
 */
#include "http/routes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "quillmere/hex.hpp"
#include "quillmere/release_limits.hpp"

namespace service {

namespace {

constexpr std::string_view RELEASES = "/releases/";

// A SHA-256 digest exactly as quillmere::hex renders it, the form in which the release tool names
// artifact files: upper-case digits would name no file on a case-sensitive disk and an alias of
// one on a case-insensitive disk.
bool digest_name_ok(std::string_view digits) {
  std::array<std::uint8_t, quillmere::HEX_64 / 2> bytes{};
  return quillmere::from_hex(digits, bytes) && quillmere::hex(bytes) == digits;
}

}  // namespace

bool release_name_ok(std::string_view name) {
  if (name.ends_with(".json")) return quillmere::platform_name_ok(name.substr(0, name.size() - 5));
  if (!name.ends_with(".bin")) return false;
  return digest_name_ok(name.substr(0, name.size() - 4));
}

Routed route(std::string_view method, std::string_view target) {
  // Without a '?' find() gives npos and substr() keeps the whole target; "/session?x=1" becomes
  // "/session".
  const std::string_view path = target.substr(0, target.find('?'));
  if (method == "POST" && path == "/session") return {.route = Route::SignIn, .release = {}};
  if (method == "POST" && path == "/register") return {.route = Route::Register, .release = {}};
  if (method == "POST" && path == "/reports") return {.route = Route::Report, .release = {}};
  if (method == "GET" && path == "/auth/release")
    return {.route = Route::TicketCheck, .release = {}};
  if (method == "GET" && path.starts_with(RELEASES)) {
    // The name is copied, as yet unchecked; a bare "/releases/" gives an empty one, which
    // release_name_ok() refuses.
    return {.route = Route::Release, .release = std::string(path.substr(RELEASES.size()))};
  }
  return {};
}

std::optional<ReleaseFile> ReleaseFile::open(const std::filesystem::path& releases,
                                             std::string_view name) {
  if (!release_name_ok(name)) return std::nullopt;
  return open_chosen_feed(releases, name);
}

std::optional<ReleaseFile> ReleaseFile::open_chosen_feed(const std::filesystem::path& releases,
                                                         std::string_view relative) {
  const std::filesystem::path path = releases / relative;
  const std::string_view name = relative;
  quillmere::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  struct stat info {};
  // Asked of the open descriptor, not the path, so type and size belong to the file that will be
  // read even if its name is replaced meanwhile. A directory also opens read-only, hence the type
  // check.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return ReleaseFile(std::move(fd), static_cast<std::uint64_t>(info.st_size),
                     name.ends_with(".json") ? "application/json" : "application/octet-stream");
}

long ReleaseFile::read(char* into, std::size_t length, std::uint64_t offset) const {
  // pread() takes its own offset and leaves the descriptor's position alone; it may return fewer
  // bytes than asked.
  return ::pread(fd_.get(), into, length, static_cast<off_t>(offset));
}

std::optional<long> ReleaseFile::read_cached(char* into, std::size_t length,
                                             std::uint64_t offset) const {
  iovec piece{.iov_base = into, .iov_len = length};
  const long got = ::preadv2(fd_.get(), &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
  // Only these errors send the caller to read(); any other comes back as -1 and ends the download.
  if (got < 0 && (errno == EAGAIN || errno == EOPNOTSUPP || errno == ENOSYS)) return std::nullopt;
  return got;
}

}  // namespace service
