// The size contract of a release: how large a signed feed and one artifact may be. The launcher
// reads no more, and the release tool publishes nothing larger. Shared by the launcher, the service
// and the release tool.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmere {

// Most bytes a feed file or feed download may hold; exactly this many is accepted.
inline constexpr std::size_t FEED_LIMIT = 8192;

// Largest artifact a feed may name, in bytes (128 MiB).
inline constexpr std::uint64_t ARTIFACT_SIZE_LIMIT = std::uint64_t{1} << 27;

}  // namespace quillmere
