/*
 * Turns read(2) and write(2) into calls that finish the job or return an error code. read_full and
 * write_all go on after a short transfer, which a pipe may give at any time. read_start builds on
 * read_full, and that on read_some, which holds the EINTR retry for reading; write_all has its
 * own.
 */
#include "quillmere/posix_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillmere::posix {
namespace {
std::error_code last_error() {
  return {errno, std::generic_category()};
}
}  // namespace

std::expected<std::size_t, std::error_code> read_some(int fd, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// A count below the buffer's size means that the input ended. After an error the caller does not
// learn how many bytes had already arrived.
std::expected<std::size_t, std::error_code> read_full(int fd, std::span<std::uint8_t> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    const auto got = read_some(fd, buffer.subspan(total));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    total += *got;
  }
  return total;
}

std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (written == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::error_code> write_all(int fd, std::string_view text) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::string> read_start(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK makes open return at once on a FIFO without a writer, so the S_ISREG test below
  // gets to turn it down.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    std::string bytes(limit + 1, '\0');
    const auto got = read_full(fd, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    if (got) {
      bytes.resize(*got);
      text = std::move(bytes);
    }
  }
  ::close(fd);
  return text;
}

}  // namespace quillmere::posix
