// The files of a releases folder that describe releases rather than hold them: signed feeds (the
// current and the staged one of each track) and rollout files, each read whole with a bound and
// replaced only through an atomic write.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/rollout.hpp"
#include "signing_key.hpp"
#include "updates/feed.hpp"

namespace release {

// The release of the feed at `path` verified with `key` for `platform`; nothing when there is no
// such file; an error when it cannot be read or does not verify (it is then never replaced).
std::expected<std::optional<launcher::updates::Release>, std::string> read_feed(
    const std::filesystem::path& path, const SigningKey& key, std::string_view platform);

// Signs `release`, checks the result as a launcher will, and writes it to `path`.
std::expected<void, std::string> write_feed(const std::filesystem::path& path,
                                            const launcher::updates::Release& release,
                                            const SigningKey& key);

// The signed feed text of a release, checked as a launcher will check it.
std::expected<std::string, std::string> signed_feed(const launcher::updates::Release& release,
                                                    const SigningKey& key);

// The rollout file at `path`, nothing when there is none.
std::expected<std::optional<quillmere::Rollout>, std::string> read_rollout_file(
    const std::filesystem::path& path);
std::expected<void, std::string> write_rollout_file(const std::filesystem::path& path,
                                                    const quillmere::Rollout& rollout);

// Removes a file; one that is already gone is no failure.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

// The channels that have a folder under releases/channels/, in name order.
std::vector<std::string> channels(const std::filesystem::path& releases);

// UTC seconds now.
std::uint64_t utc_now();

// Seconds in `days` days, for --expires-in.
inline constexpr std::uint64_t DAY = 86'400;

}  // namespace release
