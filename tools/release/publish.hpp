// Publishing a release: the artifacts copied into the releases folder under their digests, and
// the signed feed written last, so that a feed never names an artifact that is not there.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "constants.hpp"
#include "updates/feed.hpp"

namespace release {

struct PublishOptions {
  std::filesystem::path key;              // PEM Ed25519 private key
  std::optional<std::string> passphrase;  // for a key protected by one
  std::string platform = std::string(launcher::updates::PLATFORM);
  std::filesystem::path releases;  // the folder the service serves as /releases/
  std::string version;
  std::uint64_t revision = 0;
  std::uint64_t launcher_build = 0;
  std::filesystem::path game;
  std::filesystem::path launcher;
};

struct Published {
  launcher::updates::Release release;
  bool unchanged = false;  // this very release was published already; nothing was written
};

// The published release, or one line saying why nothing was published. Every refusal leaves the
// folder unchanged: an older revision or launcher build than the feed already there, the same
// revision with other content, a feed there that does not verify with this key, an empty or
// oversized artifact, a launcher file that carries another build number or none, a version the
// ready screen cannot show.
std::expected<Published, std::string> publish(const PublishOptions& options);

// Why `platform` cannot name a feed (it becomes the file name <platform>.json), or nothing.
std::optional<std::string> platform_problem(std::string_view platform);

}  // namespace release
