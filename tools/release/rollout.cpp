/*
 * Changes the share of players offered a staged release, ends a rollout by promoting the staged
 * feed, and renews the expiry of existing feeds. move_rollout checks the names, then either hands
 * over to complete, which copies already signed bytes and so needs no key, or edits the rollout
 * file and reports the result through state_line. refresh works apart from these: it loads the
 * signing key, gathers the verified feeds in memory and only then writes. State between runs lives
 * in the releases folder, so the order of writes and removals there matters.
 */
#include "rollout.hpp"

#include "feed_files.hpp"
#include "files.hpp"
#include "quillmere/release_limits.hpp"
#include "quillmere/rollout.hpp"
#include "signing_key.hpp"
#include "updates/artifact.hpp"
#include "updates/feed.hpp"

namespace release {

namespace {

std::string where(const RolloutOptions& options) {
  return options.platform + (options.channel.empty() ? "" : " on channel " + options.channel);
}

// A halted rollout reports no coming steps, even if the schedule still holds some. Otherwise a
// line reads like "revision 7 is staged for 5%, then 20% 50% every 3600 s".
std::string state_line(const quillmere::Rollout& rollout, std::uint64_t now) {
  std::string line = "revision " + std::to_string(rollout.revision) + " is staged for " +
                     std::to_string(quillmere::effective_percent(rollout, now)) + "%";
  if (rollout.halted) return line + ", halted";
  if (!rollout.schedule.empty()) {
    line += ", then";
    for (const unsigned step : rollout.schedule) line += " " + std::to_string(step) + "%";
    line += " every " + std::to_string(rollout.every) + " s";
  }
  return line;
}

// The staged feed's bytes and the revision its payload names. The signature was checked when it
// was published; here only the order of revisions matters.
struct StagedFeed {
  // Kept exactly as read, so that complete can write them out again with the signature still
  // matching.
  std::vector<std::uint8_t> bytes;
  std::uint64_t revision = 0;
};
// Three outcomes: an error for a file that cannot be read or parsed, nullopt when open_regular
// yields no file, and otherwise the feed. Callers must test both layers.
std::expected<std::optional<StagedFeed>, std::string> read_unsigned(
    const std::filesystem::path& path) {
  auto file = open_regular(path);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::nullopt;
  auto bytes = read_bounded(**file, quillmere::FEED_LIMIT, path);
  if (!bytes) return std::unexpected(bytes.error());
  const auto envelope = launcher::updates::read_envelope(
      {reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  if (!envelope) return std::unexpected(path.string() + " is no signed feed");
  const auto release = launcher::updates::read_release(envelope->payload);
  if (!release) return std::unexpected(path.string() + " holds no release");
  return StagedFeed{std::move(*bytes), release->revision};
}

// Works from the two feed files alone and never reads the rollout file, so a halted rollout can be
// completed too.
std::expected<std::string, std::string> complete(const RolloutOptions& options,
                                                 const quillmere::TrackFiles& files) {
  const auto staged_path = options.releases / files.staged;
  auto staged = read_unsigned(staged_path);
  if (!staged) return std::unexpected(staged.error());
  if (!*staged) return std::unexpected("no staged release for " + where(options));
  auto current = read_unsigned(options.releases / files.feed);
  if (!current) return std::unexpected(current.error());
  // Only a higher current revision refuses: with 7 staged, a current 8 stops here, while a current
  // 7 or no current feed goes on. Letting equal revisions pass allows a run that stopped after the
  // write below to be repeated.
  if (*current && (*current)->revision > (*staged)->revision) {
    return std::unexpected("the current revision " + std::to_string((*current)->revision) +
                           " is above the staged one; nothing moved");
  }
  const auto feed_path = options.releases / files.feed;
  // The current feed is written before anything is removed, so a failure here leaves the staged
  // release and its rollout in place.
  if (auto written = launcher::updates::atomic_write(feed_path, (*staged)->bytes,
                                                     launcher::updates::FileKind::Data);
      !written) {
    return std::unexpected("cannot write " + feed_path.string() + ": " + written.error().message());
  }
  // The staged feed must go last, since complete starts from it: if this removal fails, the
  // command can be run again. In the other order a leftover rollout file would still look like a
  // staged release to move_rollout, with no feed behind it.
  if (auto removed = remove_file(options.releases / files.rollout); !removed) {
    return std::unexpected(removed.error());
  }
  if (auto removed = remove_file(staged_path); !removed) return std::unexpected(removed.error());
  return "revision " + std::to_string((*staged)->revision) + " is now the current release for " +
         where(options);
}

}  // namespace

std::expected<std::string, std::string> move_rollout(const RolloutOptions& options) {
  // Both names go into the file names that track_files builds, so they are checked before any path
  // is made.
  if (!quillmere::platform_name_ok(options.platform)) return std::unexpected("bad --platform");
  if (!options.channel.empty() && !quillmere::channel_name_ok(options.channel)) {
    return std::unexpected("bad --channel");
  }
  const std::uint64_t now = options.now != 0 ? options.now : utc_now();
  const auto files = quillmere::track_files(options.platform, options.channel);
  if (options.move == RolloutMove::Complete) return complete(options, files);

  const auto rollout_path = options.releases / files.rollout;
  auto read = read_rollout_file(rollout_path);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::unexpected("no staged release for " + where(options));
  // The moves edit this copy, so a refusal in the switch returns with the file untouched.
  quillmere::Rollout rollout = **read;
  // Taken before any field changes, because the schedule may have carried the share past the
  // stored percent.
  const unsigned reached = quillmere::effective_percent(rollout, now);
  switch (options.move) {
    case RolloutMove::Percent:
      if (options.percent > 100) return std::unexpected("--percent must be from 0 to 100");
      // Players given the staged release keep it: a launcher never goes back below it.
      if (options.percent < reached) {
        return std::unexpected("the rollout has reached " + std::to_string(reached) +
                               "% already; a share only grows");
      }
      // The share already reached is accepted as well: at 20, a request for 19 is refused and 20
      // passes. The halted flag stays as it was.
      rollout.percent = options.percent;
      break;
    case RolloutMove::Halt:
      // Stores the share reached so far as the fixed one; the higher steps stay in the schedule
      // for a later resume.
      rollout.percent = reached;
      rollout.halted = true;
      break;
    case RolloutMove::Resume:
      // Together with the new since below, this makes the next step wait a full interval from the
      // resume, not from the old start.
      rollout.percent = reached;
      rollout.halted = false;
      break;
    // Returned before the switch; the case is here so that every enumerator is handled.
    case RolloutMove::Complete:
      break;
  }
  // The steps still to come are those above the share now reached, counted from now.
  std::erase_if(rollout.schedule, [&](unsigned step) { return step <= rollout.percent; });
  // Must change together with percent and the schedule. If a schedule of 5, 20, 50 has reached 20,
  // percent becomes 20, only 50 remains, and its wait starts now.
  rollout.since = now;
  if (auto written = write_rollout_file(rollout_path, rollout); !written) {
    return std::unexpected(written.error());
  }
  return state_line(rollout, now) + " for " + where(options);
}

// Rollout files are not touched, so the shares and schedules of staged releases carry on as they
// were.
std::expected<std::vector<std::string>, std::string> refresh(const RefreshOptions& options) {
  if (options.expires_in_days == 0 || options.expires_in_days > 3650) {
    return std::unexpected("--expires-in must be from 1 to 3650 days");
  }
  // The one key both verifies the feeds read below and signs them again, so it is loaded before
  // any feed is opened.
  auto key = SigningKey::load(options.key, options.passphrase);
  if (!key) return std::unexpected(key.error());
  const std::uint64_t now = options.now != 0 ? options.now : utc_now();

  // The empty name is the default channel, put ahead of the named ones that channels finds.
  std::vector<std::string> tracks{""};
  for (auto& channel : channels(options.releases)) tracks.push_back(std::move(channel));
  struct Feed {
    std::filesystem::path path;
    launcher::updates::Release release;
  };
  std::vector<Feed> feeds;
  // Every feed is read and checked first, so that a bad one stops the run before any is written.
  for (const auto& channel : tracks) {
    const auto files = quillmere::track_files(options.platform, channel);
    for (const auto& name : {files.feed, files.staged}) {
      auto release = read_feed(options.releases / name, *key, options.platform);
      if (!release) return std::unexpected(release.error());
      // A track need not have both feeds; a missing one is skipped, and only finding none at all
      // is an error.
      if (*release) feeds.push_back({options.releases / name, std::move(**release)});
    }
  }
  if (feeds.empty()) {
    return std::unexpected("no feed for " + options.platform + " in " + options.releases.string());
  }
  std::vector<std::string> lines;
  for (auto& feed : feeds) {
    feed.release.expires = now + options.expires_in_days * DAY;
    if (auto written = write_feed(feed.path, feed.release, *key); !written) {
      return std::unexpected(written.error());
    }
    lines.push_back("refreshed " + feed.path.lexically_relative(options.releases).string() +
                    " (revision " + std::to_string(feed.release.revision) + "), expires " +
                    std::to_string(*feed.release.expires));
  }
  return lines;
}

}  // namespace release
