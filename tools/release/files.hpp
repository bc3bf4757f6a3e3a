// File reading for the release tool: small files read whole with a bound, large ones in blocks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillmere/file_descriptor.hpp"

namespace release {

// A regular file opened for reading (a FIFO or device is refused without waiting on it), and its
// size. Nothing when it does not exist.
struct OpenFile {
  quillmere::FileDescriptor fd;
  std::uint64_t size = 0;
};
std::expected<std::optional<OpenFile>, std::string> open_regular(const std::filesystem::path& path);

// At most `limit` + 1 bytes of an open file, so that a caller can tell an oversized file.
std::expected<std::vector<std::uint8_t>, std::string> read_bounded(
    OpenFile& file, std::size_t limit, const std::filesystem::path& path);

// Calls `block` with successive pieces of the file until its end; the total size read.
std::expected<std::uint64_t, std::string> read_blocks(
    OpenFile& file, const std::filesystem::path& path,
    const std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>& block);

}  // namespace release
