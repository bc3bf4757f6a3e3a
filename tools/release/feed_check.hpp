// Checks a feed as the launcher does, and says which check failed: the launcher itself only ever
// says "Release verification failed.", which tells a studio nothing about what to mend.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "quillmere/release_limits.hpp"
#include "updates/feed.hpp"

namespace release {

// The largest feed a launcher reads.
inline constexpr std::size_t MAX_FEED_BYTES = quillmere::FEED_LIMIT;

// The release of a feed for `platform` signed by `public_key`, or the first check it fails, in
// the launcher's order: size, envelope, signature, release, platform, numbers, artifacts (the
// launcher's verify_explained(), so the tool and the launcher can never disagree).
std::expected<launcher::updates::Release, std::string> check_feed(
    std::span<const std::uint8_t> bytes, std::span<const std::uint8_t, 32> public_key,
    std::string_view platform);

}  // namespace release
