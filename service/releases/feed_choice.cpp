/*
 * Picks a feed in three steps: the platform from the requested name, then the channel's track or
 * the default one, then that track's staged or current feed. Whatever is missing on the way leads
 * to a plainer choice, and only a bad name gives nothing.
 */
#include "releases/feed_choice.hpp"

#include <system_error>

#include "quillmere/posix_io.hpp"
#include "quillmere/release_limits.hpp"
#include "quillmere/rollout.hpp"

namespace service {

namespace {

constexpr std::size_t ROLLOUT_LIMIT = 64 * 1024;

bool regular_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::optional<quillmere::Rollout> read_rollout(const std::filesystem::path& path) {
  const auto text = quillmere::posix::read_start(path, ROLLOUT_LIMIT);
  // A file over the limit is dropped whole, not parsed in part.
  if (!text || text->size() > ROLLOUT_LIMIT) return std::nullopt;
  auto rollout = quillmere::read_rollout(*text);
  if (!rollout) return std::nullopt;
  return *rollout;
}

}  // namespace

std::optional<std::string> feed_file(const std::filesystem::path& releases, std::string_view name,
                                     std::string_view player, std::string_view channel,
                                     std::uint64_t now) {
  if (!name.ends_with(".json")) return std::nullopt;
  // "macos-arm64.json" loses 5 characters and leaves "macos-arm64".
  const std::string_view platform = name.substr(0, name.size() - 5);
  if (!quillmere::platform_name_ok(platform)) return std::nullopt;
  auto files = quillmere::track_files(platform);
  if (!channel.empty() && quillmere::channel_name_ok(channel)) {
    auto channel_files = quillmere::track_files(platform, channel);
    // All names are replaced together, so the rollout and staged feed come from the same track as
    // the current feed.
    if (regular_file(releases / channel_files.feed)) files = std::move(channel_files);
  }
  // A rollout file that cannot be read, or a staged feed that is not there, gives the current
  // feed: never a feed the tool did not stage.
  if (const auto rollout = read_rollout(releases / files.rollout)) {
    if (regular_file(releases / files.staged) && quillmere::staged_for(*rollout, player, now)) {
      return files.staged;
    }
  }
  return files.feed;
}

}  // namespace service
