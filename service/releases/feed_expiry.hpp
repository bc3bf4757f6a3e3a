// How long the feeds the service serves stay valid: every current and staged feed of the releases
// folder, on every channel, with the seconds left before launchers refuse it. The signature is not
// checked here (the service holds no feed key); a feed without an expiry has none to report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace service {

struct FeedExpiry {
  std::string file;           // relative to the releases folder, "channels/beta/macos-arm64.json"
  std::int64_t seconds_left;  // negative once expired
};

// In file name order.
std::vector<FeedExpiry> feed_expiries(const std::filesystem::path& releases, std::uint64_t now);

// The "expires" of a feed's signed payload; nothing when the bytes are no feed or carry none.
std::optional<std::uint64_t> feed_expires(std::string_view feed);

// Below this many seconds left, readiness warns: time to run `quillmere-release refresh`.
inline constexpr std::int64_t EXPIRY_WARNING = 3 * 86'400;

// The line /readyz adds for feeds close to expiry, or nothing when all have time enough.
std::optional<std::string> expiry_warning(const std::vector<FeedExpiry>& feeds);

// The Prometheus lines of quillmere_feed_expiry_seconds, one per feed, with HELP and TYPE.
std::string expiry_metrics(const std::vector<FeedExpiry>& feeds);

}  // namespace service
