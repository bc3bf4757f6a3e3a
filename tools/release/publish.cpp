#include "publish.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "build_marker.hpp"
#include "constants.hpp"
#include "content_check.hpp"
#include "content_publish.hpp"
#include "executable_format.hpp"
#include "feed_check.hpp"
#include "feed_files.hpp"
#include "files.hpp"
#include "quillmere/release_limits.hpp"
#include "quillmere/rollout.hpp"
#include "quillmere/sha256.hpp"
#include "signing_key.hpp"
#include "updates/artifact.hpp"
#include "version_text.hpp"

namespace release {
namespace {

using launcher::updates::Artifact;
using launcher::updates::Release;

// The limit the launcher enforces: a larger artifact could never be installed.
constexpr std::uint64_t MAX_ARTIFACT_SIZE = quillmere::ARTIFACT_SIZE_LIMIT;

std::filesystem::path artifact_path(const std::filesystem::path& releases,
                                    const Artifact& artifact) {
  return releases / (artifact.sha256 + ".bin");
}

// Size and digest of one artifact, read in blocks, each block also shown to `marker` if given;
// the file's first bytes go to `head`.
std::expected<Artifact, std::string> describe(const std::filesystem::path& path,
                                              std::string_view role,
                                              std::vector<std::uint8_t>& head,
                                              BuildMarkerScan* marker = nullptr) {
  auto file = open_regular(path);
  if (!file) return std::unexpected(file.error());
  if (!*file) {
    return std::unexpected("cannot open the " + std::string(role) + " file " + path.string() +
                           ": " + std::generic_category().message(ENOENT));
  }
  if ((*file)->size == 0) return std::unexpected("the " + std::string(role) + " file is empty");
  if ((*file)->size > MAX_ARTIFACT_SIZE) {
    return std::unexpected("the " + std::string(role) + " file is larger than 134217728 bytes");
  }
  quillmere::Sha256 hash;
  auto total = read_blocks(
      **file, path, [&](std::span<const std::uint8_t> block) -> std::expected<void, std::string> {
        if (!hash.update(block)) return std::unexpected("hashing failed");
        if (marker != nullptr) marker->add(block);
        const std::size_t wanted =
            EXECUTABLE_HEAD_BYTES - std::min(head.size(), EXECUTABLE_HEAD_BYTES);
        head.insert(head.end(), block.begin(), block.begin() + std::min(wanted, block.size()));
        return {};
      });
  if (!total) return std::unexpected(total.error());
  std::array<std::uint8_t, 32> digest{};
  if (*total != (*file)->size || !hash.finish(digest)) {
    return std::unexpected(path.string() + " changed while it was read");
  }
  return Artifact{launcher::updates::sha(digest), *total};
}

// Copies the artifact to releases/<sha256>.bin through an atomic write, hashing the bytes as they
// are copied: the copy takes its final name only if it is the very file the feed describes.
std::expected<void, std::string> copy_artifact(const std::filesystem::path& source,
                                               const Artifact& artifact,
                                               const std::filesystem::path& releases) {
  const auto target = artifact_path(releases, artifact);
  if (launcher::updates::intact(artifact, target)) return {};  // published before
  auto file = open_regular(source);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::unexpected("cannot open " + source.string() + ": it is gone");
  auto out = launcher::updates::AtomicFile::create(target, launcher::updates::FileKind::Data);
  if (!out)
    return std::unexpected("cannot create a file in " + releases.string() + ": " +
                           out.error().message());
  quillmere::Sha256 hash;
  auto total = read_blocks(
      **file, source, [&](std::span<const std::uint8_t> block) -> std::expected<void, std::string> {
        if (!hash.update(block)) return std::unexpected("hashing failed");
        if (auto written = out->write(block); !written) {
          return std::unexpected("cannot write " + target.string() + ": " +
                                 written.error().message());
        }
        return {};
      });
  if (!total) return std::unexpected(total.error());
  std::array<std::uint8_t, 32> digest{};
  if (*total != artifact.size || !hash.finish(digest) ||
      launcher::updates::sha(digest) != artifact.sha256) {
    return std::unexpected(source.string() + " changed while it was published");
  }
  if (auto committed = out->commit(); !committed) {
    return std::unexpected("cannot write " + target.string() + ": " + committed.error().message());
  }
  return {};
}

// Both artifacts must start on the platform the feed is for.
std::expected<void, std::string> check_format(std::span<const std::uint8_t> head,
                                              const std::filesystem::path& file,
                                              std::string_view role, std::string_view platform) {
  if (auto problem = executable_format_problem(head, platform)) {
    return std::unexpected("the " + std::string(role) + " file " + file.string() + " " + *problem +
                           "; not publishing it (--any-format would)");
  }
  return {};
}

// The launcher file must be a launcher of the build the feed will name.
std::expected<void, std::string> check_launcher_build(const BuildMarkerScan& marker,
                                                      const std::filesystem::path& file,
                                                      std::uint64_t launcher_build) {
  const auto build = marker.build();
  if (!build)
    return std::unexpected(file.string() + " is no launcher to publish: " + build.error());
  if (!*build) {
    return std::unexpected(file.string() + " is no launcher: it carries no launcher build number");
  }
  if (**build != launcher_build) {
    return std::unexpected(file.string() + " is launcher build " + std::to_string(**build) +
                           ", not --launcher-build " + std::to_string(launcher_build));
  }
  return {};
}

// The same release but for its expiry, which a new signature may move without making it another
// release.
bool same_release(Release a, Release b) {
  a.expires.reset();
  b.expires.reset();
  return a == b;
}

std::expected<void, std::string> check_rollout(const PublishOptions& options) {
  if (options.rollout && !options.schedule.empty()) {
    return std::unexpected("--rollout and --schedule do not go together");
  }
  if (options.rollout && *options.rollout > 100) {
    return std::unexpected("--rollout must be a percentage from 0 to 100");
  }
  if (options.schedule.empty()) return {};
  if (options.every == 0) return std::unexpected("--schedule needs --every");
  for (std::size_t i = 0; i < options.schedule.size(); ++i) {
    if (options.schedule[i] > 100) {
      return std::unexpected("--schedule steps must be percentages from 0 to 100");
    }
    if (i > 0 && options.schedule[i] <= options.schedule[i - 1]) {
      return std::unexpected("--schedule steps must rise");
    }
  }
  return {};
}

// The rollout file of a staged release, carrying the shares of an unfinished staged release it
// replaces so that those players keep a staged feed.
quillmere::Rollout new_rollout(const PublishOptions& options, std::uint64_t revision,
                               const std::optional<Release>& replaced,
                               const std::optional<quillmere::Rollout>& old, std::uint64_t now) {
  quillmere::Rollout rollout;
  rollout.revision = revision;
  rollout.since = now;
  if (options.rollout) {
    rollout.percent = *options.rollout;
  } else {
    rollout.percent = options.schedule.front();
    rollout.schedule.assign(options.schedule.begin() + 1, options.schedule.end());
    rollout.every = options.every;
  }
  if (old) {
    rollout.kept = old->kept;
    const unsigned reached = quillmere::effective_percent(*old, now);
    if (replaced && replaced->revision == old->revision && replaced->revision != revision &&
        reached > 0) {
      rollout.kept.push_back({old->revision, reached});
    }
  }
  return rollout;
}

}  // namespace

std::optional<std::string> platform_problem(std::string_view platform) {
  if (!quillmere::platform_name_ok(platform)) {
    return "must be 1 to 64 lower-case letters, digits, '-' and '_', starting and ending with a "
           "letter or digit (for example macos-arm64)";
  }
  return std::nullopt;
}

std::expected<Published, std::string> publish(const PublishOptions& options) {
  if (auto problem = version_problem(options.version)) {
    return std::unexpected("--version " + *problem);
  }
  if (auto problem = platform_problem(options.platform)) {
    return std::unexpected("--platform " + *problem);
  }
  if (!options.channel.empty() && !quillmere::channel_name_ok(options.channel)) {
    return std::unexpected("--channel " + *platform_problem(options.channel));
  }
  if (options.revision == 0) return std::unexpected("--revision must be at least 1");
  if (options.launcher_build == 0) return std::unexpected("--launcher-build must be at least 1");
  if (options.expires_in_days == 0 || options.expires_in_days > 3650) {
    return std::unexpected("--expires-in must be from 1 to 3650 days");
  }
  if (auto checked = check_rollout(options); !checked) return std::unexpected(checked.error());
  const bool staging = options.rollout || !options.schedule.empty();
  const std::uint64_t now = options.now != 0 ? options.now : utc_now();

  auto key = SigningKey::load(options.key, options.passphrase);
  if (!key) return std::unexpected(key.error());

  std::error_code error;
  if (std::filesystem::exists(options.releases, error) &&
      !std::filesystem::is_directory(options.releases, error)) {
    return std::unexpected(options.releases.string() + " is not a folder");
  }
  const auto files = quillmere::track_files(options.platform, options.channel);
  const auto current_path = options.releases / files.feed;
  const auto staged_path = options.releases / files.staged;
  const auto rollout_path = options.releases / files.rollout;
  auto current = read_feed(current_path, *key, options.platform);
  if (!current) return std::unexpected(current.error());
  auto staged = read_feed(staged_path, *key, options.platform);
  if (!staged) return std::unexpected(staged.error());
  auto old_rollout = read_rollout_file(rollout_path);
  if (!old_rollout) return std::unexpected(old_rollout.error());
  if (staging && !*current) {
    return std::unexpected(
        "nothing is published here yet: publish the first release without "
        "--rollout or --schedule");
  }

  // A release is never below what any player may have been given: the current or staged feed.
  for (const auto* published : {&*current, &*staged}) {
    if (!*published) continue;
    const Release& old = **published;
    const std::string_view which = published == &*staged ? "staged" : "published";
    if (options.revision < old.revision) {
      return std::unexpected("--revision " + std::to_string(options.revision) + " is below the " +
                             std::string(which) + " revision " + std::to_string(old.revision));
    }
    if (options.launcher_build < old.launcher_build) {
      return std::unexpected("--launcher-build " + std::to_string(options.launcher_build) +
                             " is below the " + std::string(which) + " launcher build " +
                             std::to_string(old.launcher_build));
    }
  }

  std::vector<std::uint8_t> game_head;
  auto game = describe(options.game, "game", game_head);
  if (!game) return std::unexpected(game.error());
  BuildMarkerScan marker;
  std::vector<std::uint8_t> launcher_head;
  auto launcher_artifact = describe(options.launcher, "launcher", launcher_head, &marker);
  if (!launcher_artifact) return std::unexpected(launcher_artifact.error());
  if (!options.any_format) {
    if (auto fits = check_format(game_head, options.game, "game", options.platform); !fits) {
      return std::unexpected(fits.error());
    }
    if (auto fits = check_format(launcher_head, options.launcher, "launcher", options.platform);
        !fits) {
      return std::unexpected(fits.error());
    }
  }
  if (auto built = check_launcher_build(marker, options.launcher, options.launcher_build); !built) {
    return std::unexpected(built.error());
  }

  Release release{
      .version = options.version,
      .platform = options.platform,
      .revision = options.revision,
      .launcher_build = options.launcher_build,
      .game = *game,
      .launcher = *launcher_artifact,
      .expires = now + options.expires_in_days * DAY,
      .content = std::nullopt,
  };
  std::uint64_t new_chunks = 0;
  std::uint64_t new_stored = 0;
  if (options.content) {
    // The chunks are named by their bytes, so the manifest's name is known only once they are
    // stored; a refusal after this leaves only objects no feed names, which prune removes.
    std::filesystem::create_directories(options.releases, error);
    if (error) {
      return std::unexpected("cannot create " + options.releases.string() + ": " + error.message());
    }
    const std::string artifacts[] = {release.game.sha256, release.launcher.sha256};
    auto content = publish_content(*options.content, options.releases, artifacts);
    if (!content) return std::unexpected(content.error());
    release.content = content->content;
    new_chunks = content->new_chunks;
    new_stored = content->new_stored;
  }
  // What this run wrote of the content, on whatever it returns.
  const auto counted = [&](Published published) {
    published.new_chunks = new_chunks;
    published.new_stored = new_stored;
    return published;
  };
  // A revision names one release for good: launchers that installed it never look at it again.
  const std::optional<Release>& same_revision =
      *staged && (*staged)->revision == release.revision ? *staged : *current;
  const bool republished = same_revision && same_revision->revision == release.revision;
  if (republished && !same_release(*same_revision, release)) {
    return std::unexpected("revision " + std::to_string(release.revision) +
                           " is already published with other content; publish it as revision " +
                           std::to_string(release.revision + 1));
  }
  auto feed = signed_feed(release, *key);
  if (!feed) return std::unexpected(feed.error());

  const auto game_target = artifact_path(options.releases, release.game);
  const auto launcher_target = artifact_path(options.releases, release.launcher);
  const bool intact = launcher::updates::intact(release.game, game_target) &&
                      launcher::updates::intact(release.launcher, launcher_target);
  // Only the expiry differs: the files are there and `refresh` is what moves an expiry.
  if (republished && intact) {
    return counted({*same_revision, true, &same_revision == &*staged});
  }

  std::filesystem::create_directories(options.releases, error);
  if (error) {
    return std::unexpected("cannot create " + options.releases.string() + ": " + error.message());
  }
  if (auto copied = copy_artifact(options.game, release.game, options.releases); !copied) {
    return std::unexpected(copied.error());
  }
  if (auto copied = copy_artifact(options.launcher, release.launcher, options.releases); !copied) {
    return std::unexpected(copied.error());
  }
  if (republished) {
    // The artifacts were missing; the feed stays the one already signed.
    return counted({*same_revision, false, &same_revision == &*staged});
  }
  // Every signed feed also stays under revisions/, so that prune knows what recent revisions
  // name. Ed25519 signatures are deterministic: write_feed signs the same bytes again.
  const auto history =
      revision_path(options.releases, staging ? files.staged : files.feed, release.revision);
  std::filesystem::create_directories(history.parent_path(), error);
  if (error) {
    return std::unexpected("cannot create " + history.parent_path().string() + ": " +
                           error.message());
  }
  if (auto written = launcher::updates::atomic_write(
          history, std::span(reinterpret_cast<const std::uint8_t*>(feed->data()), feed->size()),
          launcher::updates::FileKind::Data);
      !written) {
    return std::unexpected("cannot write " + history.string() + ": " + written.error().message());
  }
  if (staging) {
    // The staged feed first: until the rollout file names its revision, the players of the old
    // rollout's share get it, which is no step back for any of them.
    if (auto written = write_feed(staged_path, release, *key); !written) {
      return std::unexpected(written.error());
    }
    const auto rollout = new_rollout(options, release.revision, *staged, *old_rollout, now);
    if (auto written = write_rollout_file(rollout_path, rollout); !written) {
      return std::unexpected(written.error());
    }
    return counted({release, false, true});
  }
  if (auto written = write_feed(current_path, release, *key); !written) {
    return std::unexpected(written.error());
  }
  // The new release is at least the staged one: its rollout is over.
  if (auto removed = remove_file(rollout_path); !removed) return std::unexpected(removed.error());
  if (auto removed = remove_file(staged_path); !removed) return std::unexpected(removed.error());
  return counted({release, false, false});
}

}  // namespace release
