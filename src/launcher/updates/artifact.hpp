// Local file work of the update engine: digest text, and the one way files enter the install root.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace launcher::updates {

// Two lower-case hexadecimal digits per byte, in byte order.
std::string sha(std::span<const std::uint8_t> digest);

// The temporary name atomic_write uses: the extension replaced by "<pid>.part", or
// ".<pid>.part" appended when the name has none.
std::filesystem::path temporary_path(const std::filesystem::path& target);

// Exclusive temporary file, all bytes, 0700 when executable, full sync, close, rename over the
// target. On failure the temporary file is gone and the target is as it was.
std::expected<void, std::error_code> atomic_write(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes,
                                                  bool executable);

}  // namespace launcher::updates
