// Moving a staged rollout (a larger share, halt, resume, complete) and re-signing feeds with a new
// expiry. Both leave the folder as it was when they refuse.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "constants.hpp"

namespace release {

enum class RolloutMove { Percent, Halt, Resume, Complete };

struct RolloutOptions {
  std::filesystem::path releases;
  std::string platform = std::string(launcher::updates::PLATFORM);
  std::string channel;  // empty: the default channel
  RolloutMove move = RolloutMove::Halt;
  unsigned percent = 0;   // for RolloutMove::Percent: the new share, never below the one reached
  std::uint64_t now = 0;  // UTC seconds; 0 takes the system clock
};

// One line saying where the rollout stands now, or why nothing moved. --complete makes the staged
// feed the current one, byte for byte, and ends the rollout.
std::expected<std::string, std::string> move_rollout(const RolloutOptions& options);

struct RefreshOptions {
  std::filesystem::path key;
  std::optional<std::string> passphrase;
  std::filesystem::path releases;
  std::string platform = std::string(launcher::updates::PLATFORM);
  std::uint64_t expires_in_days = 90;
  std::uint64_t now = 0;
};

// Re-signs every current and staged feed of the platform, on every channel, with the expiry now
// plus the days given and nothing else changed: one line per feed. A feed that does not verify
// with the key stops it before anything is written.
std::expected<std::vector<std::string>, std::string> refresh(const RefreshOptions& options);

}  // namespace release
