/*
 * Opens a file and reads it through one descriptor, so the type and size are checked on the very
 * file whose bytes are read. open_regular yields an OpenFile, which the caller hands to
 * read_bounded for a capped read or to read_blocks, which feeds pieces to a callback. Reading
 * moves the descriptor's position, so an OpenFile serves one pass.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "quillmere/posix_io.hpp"

namespace release {
namespace {

// The default `error` reads errno at the call, so no other system call may come between the
// failure and this one.
std::string failure(std::string_view what, const std::filesystem::path& path,
                    const std::error_code& error = {errno, std::generic_category()}) {
  return std::string(what) + " " + path.string() + ": " + error.message();
}

constexpr std::size_t BLOCK = std::size_t{1} << 20;

}  // namespace

std::expected<std::optional<OpenFile>, std::string> open_regular(
    const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer; O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  quillmere::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(failure("cannot open", path));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(failure("cannot read", path));
  if (!S_ISREG(info.st_mode)) return std::unexpected(path.string() + " is not a regular file");
  return OpenFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

std::expected<std::vector<std::uint8_t>, std::string> read_bounded(
    OpenFile& file, std::size_t limit, const std::filesystem::path& path) {
  // With a limit of 100, a 500-byte file yields 101 bytes.
  std::vector<std::uint8_t> bytes(limit + 1);
  const auto total = quillmere::posix::read_full(file.fd.get(), bytes);
  if (!total) return std::unexpected(failure("cannot read", path, total.error()));
  bytes.resize(*total);
  return bytes;
}

std::expected<std::uint64_t, std::string> read_blocks(
    OpenFile& file, const std::filesystem::path& path,
    const std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>& block) {
  std::vector<std::uint8_t> buffer(BLOCK);
  std::uint64_t total = 0;
  for (;;) {
    const auto got = quillmere::posix::read_some(file.fd.get(), buffer);
    if (!got) return std::unexpected(failure("cannot read", path, got.error()));
    if (*got == 0) return total;
    total += *got;
    // The span points into the reused buffer, so `block` must not keep it.
    if (auto done = block(std::span(buffer).first(*got)); !done) {
      return std::unexpected(done.error());
    }
  }
}

}  // namespace release
