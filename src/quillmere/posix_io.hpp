// Reading and writing POSIX file descriptors with interrupted calls retried: the one place that
// loops over read(2) and write(2). Shared by the launcher, the service and the release tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmere::posix {

// One read(2) into `buffer`: the number of bytes read, 0 at the end of the input.
std::expected<std::size_t, std::error_code> read_some(int fd, std::span<std::uint8_t> buffer);

// Reads until `buffer` is full or the input ends: the number of bytes read.
std::expected<std::size_t, std::error_code> read_full(int fd, std::span<std::uint8_t> buffer);

// Writes all of `bytes`. A write that makes no progress is an I/O error.
std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes);
std::expected<void, std::error_code> write_all(int fd, std::string_view text);

// The first `limit` + 1 bytes of a regular file (so that a caller tells one too large), or
// nothing when it cannot be opened or is no regular file (a FIFO is never waited on).
std::optional<std::string> read_start(const std::filesystem::path& path, std::size_t limit);

}  // namespace quillmere::posix
