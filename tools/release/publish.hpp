// Publishing a release: the artifacts copied into the releases folder under their digests, and
// the signed feed written last, so that a feed never names an artifact that is not there.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  std::string channel;                 // empty: the default channel, which every player is on
  std::uint64_t expires_in_days = 90;  // the signed feed expires this long after now
  // Staged beside the current feed for this share of the players instead of replacing it; a
  // schedule's first step is the share at once, the rest follow `every` seconds apart.
  std::optional<unsigned> rollout;
  std::vector<unsigned> schedule;
  std::uint64_t every = 0;
  std::uint64_t now = 0;                         // UTC seconds; 0 takes the system clock
  std::optional<std::filesystem::path> content;  // the game's content folder, chunked
  // Publish executables of any format: for development builds that serve another platform's
  // feed from this system (a Linux launcher built as macos-arm64 for the demo and the tests).
  bool any_format = false;
};

struct Published {
  launcher::updates::Release release;
  bool unchanged = false;        // this very release was published already; nothing was written
  bool staged = false;           // written as the staged feed, for the rollout's share
  std::uint64_t new_chunks = 0;  // content chunk objects this run wrote
  std::uint64_t new_stored = 0;  // and their bytes
};

// The published release, or one line saying why nothing was published. Every refusal leaves the
// folder unchanged: an older revision or launcher build than the feed already there, the same
// revision with other content, a feed there that does not verify with this key, an empty or
// oversized artifact, a game or launcher file that is no executable of the platform's format, a
// launcher file that carries another build number or none, a version the ready screen cannot show.
// A release at or above the staged one replaces it and ends its rollout; a staged release needs a
// current one to stand beside.
std::expected<Published, std::string> publish(const PublishOptions& options);

// Why `platform` cannot name a feed (it becomes the file name <platform>.json), or nothing.
std::optional<std::string> platform_problem(std::string_view platform);

}  // namespace release
