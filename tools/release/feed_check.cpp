#include "feed_check.hpp"

namespace release {

std::expected<launcher::updates::Release, std::string> check_feed(
    std::span<const std::uint8_t> bytes, std::span<const std::uint8_t, 32> public_key,
    std::string_view platform) {
  // A launcher stops reading a feed this large before it verifies anything.
  if (bytes.size() > MAX_FEED_BYTES) {
    return std::unexpected("the feed is larger than " + std::to_string(MAX_FEED_BYTES) + " bytes");
  }
  // The launcher's own checks, with the reason that the launcher keeps from the player.
  return launcher::updates::verify_explained(bytes, public_key, platform);
}

}  // namespace release
