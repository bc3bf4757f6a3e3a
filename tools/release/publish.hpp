// Publishing a release: the artifacts copied into the releases folder under their digests, and
// the signed feed written last, so that a feed never names an artifact that is not there.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "updates/feed.hpp"

namespace release {

struct PublishOptions {
  std::filesystem::path key;       // PEM Ed25519 private key
  std::filesystem::path releases;  // the folder the service serves as /releases/
  std::string version;
  std::uint64_t revision = 0;
  std::uint64_t launcher_build = 0;
  std::filesystem::path game;
  std::filesystem::path launcher;
};

// The published release, or one line saying why nothing was published. Every refusal (an older
// revision or launcher build than the feed already there, a feed there that does not verify with
// this key, an empty or oversized artifact, an empty version) leaves the folder unchanged.
std::expected<launcher::updates::Release, std::string> publish(const PublishOptions& options);

}  // namespace release
