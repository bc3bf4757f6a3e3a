// Which feed file a player gets: the service, not the launcher, picks between the current and the
// staged feed of the player's channel, by the rollout file the release tool writes beside them.
// Pure apart from reading the releases folder, so every instance answers alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// The file under `releases` that answers a request for `name` ("<platform>.json") from `player`
// on `channel` (empty: none) at `now` (UTC seconds): the channel's track when it has a current
// feed, else the default one; its staged feed when the rollout gives it to the player, else its
// current feed. Nothing for a name that is no feed name.
std::optional<std::string> feed_file(const std::filesystem::path& releases, std::string_view name,
                                     std::string_view player, std::string_view channel,
                                     std::uint64_t now);

}  // namespace service
