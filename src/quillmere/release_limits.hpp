// The contract of a release's files: how large a signed feed and one artifact may be, and which
// platform names a feed may have. The launcher reads no more, the release tool publishes nothing
// else, and the service serves no other name. Shared by the launcher, the service and the release
// tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmere {

// Most bytes a feed file or feed download may hold; exactly this many is accepted.
inline constexpr std::size_t FEED_LIMIT = 8192;

// Largest artifact a feed may name, in bytes (128 MiB).
inline constexpr std::uint64_t ARTIFACT_SIZE_LIMIT = std::uint64_t{1} << 27;

// Game-size content: the largest manifest a feed may name (64 MiB), the largest chunk (4 MiB,
// before and after compression) and the most files one revision may hold. Anything beyond fails
// verification, so that the memory of an install stays bounded whatever the game's size.
inline constexpr std::uint64_t MANIFEST_SIZE_LIMIT = std::uint64_t{1} << 26;
inline constexpr std::uint32_t CHUNK_SIZE_LIMIT = std::uint32_t{1} << 22;
inline constexpr std::uint32_t CONTENT_FILES_LIMIT = 1000000;

// A platform name, as in the feed name "<platform>.json" ("macos-arm64", "linux-x86_64"): 1 to
// 64 lower-case letters, digits, '-' and '_', starting and ending with a letter or a digit. It
// names a file, so nothing else may pass.
inline constexpr std::size_t PLATFORM_NAME_LIMIT = 64;
constexpr bool platform_name_ok(std::string_view platform) {
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (platform.empty() || platform.size() > PLATFORM_NAME_LIMIT) return false;
  if (!alnum(platform.front()) || !alnum(platform.back())) return false;
  for (const char c : platform) {
    if (!alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace quillmere
