#include "feed_check.hpp"

#include <algorithm>

#include "constants.hpp"
#include "quillmere/hex.hpp"
#include "quillmere/release_limits.hpp"
#include "signing_key.hpp"

namespace release {
namespace {

using launcher::updates::Artifact;
using launcher::updates::Release;

constexpr std::uint64_t MAX_ARTIFACT_SIZE = std::uint64_t{1} << 27;

std::optional<std::string> artifact_problem(const Artifact& artifact, std::string_view role) {
  const bool hex =
      artifact.sha256.size() == 64 &&
      std::all_of(artifact.sha256.begin(), artifact.sha256.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      });
  if (!hex) return "the " + std::string(role) + "'s sha256 is not 64 hexadecimal digits";
  if (artifact.size < 1 || artifact.size > MAX_ARTIFACT_SIZE) {
    return "the " + std::string(role) + "'s size " + std::to_string(artifact.size) +
           " is not between 1 and 134217728";
  }
  return std::nullopt;
}

std::expected<Release, std::string> diagnose(std::span<const std::uint8_t> bytes,
                                             std::span<const std::uint8_t, 32> public_key,
                                             std::string_view platform) {
  const auto envelope =
      launcher::updates::read_envelope({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (!envelope) return std::unexpected("the feed is no signed envelope: " + envelope.error());
  if (envelope->signature.size() != 64) {
    return std::unexpected("the signature has " + std::to_string(envelope->signature.size()) +
                           " bytes, not 64");
  }
  if (!signature_holds(envelope->payload, envelope->signature, public_key)) {
    return std::unexpected("the signature does not verify with this public key");
  }
  auto release = launcher::updates::read_release(envelope->payload);
  if (!release) return std::unexpected("the signed payload is no release: " + release.error());
  if (release->platform != platform) {
    return std::unexpected("the release is for platform '" + release->platform + "', not '" +
                           std::string(platform) + "'");
  }
  if (release->revision == 0) return std::unexpected("the revision is 0");
  if (release->launcher_build == 0) return std::unexpected("the launcher build is 0");
  if (auto problem = artifact_problem(release->game, "game")) return std::unexpected(*problem);
  if (auto problem = artifact_problem(release->launcher, "launcher")) {
    return std::unexpected(*problem);
  }
  if (const auto& content = release->content) {
    if (!quillmere::hex_digits(content->manifest, quillmere::HEX_64)) {
      return std::unexpected("the content's manifest is not 64 hexadecimal digits");
    }
    if (content->size < 1 || content->size > quillmere::MANIFEST_SIZE_LIMIT) {
      return std::unexpected("the content's manifest size " + std::to_string(content->size) +
                             " is not between 1 and " +
                             std::to_string(quillmere::MANIFEST_SIZE_LIMIT));
    }
  }
  return std::move(*release);
}

}  // namespace

std::expected<Release, std::string> check_feed(std::span<const std::uint8_t> bytes,
                                               std::span<const std::uint8_t, 32> public_key,
                                               std::string_view platform) {
  // A launcher stops reading a feed this large before it verifies anything.
  if (bytes.size() > MAX_FEED_BYTES) {
    return std::unexpected("the feed is larger than " + std::to_string(MAX_FEED_BYTES) + " bytes");
  }
  auto release = diagnose(bytes, public_key, platform);
  if (platform != launcher::updates::PLATFORM) return release;
  // For its own platform the launcher's code has the last word; this tool only explains it.
  const auto launcher_view = launcher::updates::verify(bytes, public_key);
  if (release && !launcher_view) {
    return std::unexpected(std::string(launcher::message::RELEASE_VERIFICATION_FAILED));
  }
  if (!release && launcher_view) {
    return std::unexpected("the launcher accepts this feed, but " + release.error());
  }
  return release;
}

}  // namespace release
