#include "publish.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "build_marker.hpp"
#include "constants.hpp"
#include "feed_check.hpp"
#include "feed_json.hpp"
#include "files.hpp"
#include "quillmere/release_limits.hpp"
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

std::filesystem::path feed_path(const std::filesystem::path& releases, std::string_view platform) {
  return releases / (std::string(platform) + ".json");
}

std::filesystem::path artifact_path(const std::filesystem::path& releases,
                                    const Artifact& artifact) {
  return releases / (artifact.sha256 + ".bin");
}

// The feed already published, verified with the key about to sign the new one.
std::expected<std::optional<Release>, std::string> existing_release(
    const std::filesystem::path& releases, std::string_view platform, const SigningKey& key) {
  const auto path = feed_path(releases, platform);
  auto file = open_regular(path);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::nullopt;
  auto bytes = read_bounded(**file, MAX_FEED_BYTES, path);
  if (!bytes) return std::unexpected(bytes.error());
  auto release = check_feed(*bytes, key.public_key(), platform);
  if (!release) {
    return std::unexpected(path.string() + " does not verify with this key (" + release.error() +
                           "); not replacing it");
  }
  return *release;
}

// Size and digest of one artifact, read in blocks, each block also shown to `marker` if given.
std::expected<Artifact, std::string> describe(const std::filesystem::path& path,
                                              std::string_view role,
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

// The signed envelope of a release: payload the compact Release JSON, signature 64 integers.
std::expected<std::string, std::string> signed_feed(const Release& release, const SigningKey& key) {
  // The platform and digests are made here, so only the version can be other than UTF-8.
  auto payload = release_payload(release);
  if (!payload) return std::unexpected("--version must be UTF-8 text");
  auto signature = key.sign(*payload);
  if (!signature) return std::unexpected(signature.error());
  return envelope(*payload, *signature);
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

}  // namespace

std::optional<std::string> platform_problem(std::string_view platform) {
  const bool allowed =
      !platform.empty() && platform.size() <= 64 && platform.front() != '-' &&
      std::all_of(platform.begin(), platform.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      });
  if (!allowed) {
    return "must be 1 to 64 lower-case letters, digits, '-' and '_' (for example macos-arm64)";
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
  if (options.revision == 0) return std::unexpected("--revision must be at least 1");
  if (options.launcher_build == 0) return std::unexpected("--launcher-build must be at least 1");

  auto key = SigningKey::load(options.key, options.passphrase);
  if (!key) return std::unexpected(key.error());

  std::error_code error;
  if (std::filesystem::exists(options.releases, error) &&
      !std::filesystem::is_directory(options.releases, error)) {
    return std::unexpected(options.releases.string() + " is not a folder");
  }
  auto existing = existing_release(options.releases, options.platform, *key);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) {
    const Release& old = **existing;
    if (options.revision < old.revision) {
      return std::unexpected("--revision " + std::to_string(options.revision) +
                             " is below the published revision " + std::to_string(old.revision));
    }
    if (options.launcher_build < old.launcher_build) {
      return std::unexpected("--launcher-build " + std::to_string(options.launcher_build) +
                             " is below the published launcher build " +
                             std::to_string(old.launcher_build));
    }
  }

  auto game = describe(options.game, "game");
  if (!game) return std::unexpected(game.error());
  BuildMarkerScan marker;
  auto launcher_artifact = describe(options.launcher, "launcher", &marker);
  if (!launcher_artifact) return std::unexpected(launcher_artifact.error());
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
  };
  // A revision names one release for good: launchers that installed it never look at it again.
  const bool republished = *existing && (*existing)->revision == release.revision;
  if (republished && **existing != release) {
    return std::unexpected("revision " + std::to_string(release.revision) +
                           " is already published with other content; publish it as revision " +
                           std::to_string(release.revision + 1));
  }

  auto feed = signed_feed(release, *key);
  if (!feed) return std::unexpected(feed.error());
  if (feed->size() > MAX_FEED_BYTES) {
    return std::unexpected("the feed would exceed 8192 bytes; use a shorter --version");
  }
  const std::span<const std::uint8_t> feed_bytes(
      reinterpret_cast<const std::uint8_t*>(feed->data()), feed->size());
  // What the launcher will do with it, before anything is written.
  if (auto checked = check_feed(feed_bytes, key->public_key(), options.platform); !checked) {
    return std::unexpected("the new feed does not verify (" + checked.error() +
                           "); nothing published");
  }

  const auto game_target = artifact_path(options.releases, release.game);
  const auto launcher_target = artifact_path(options.releases, release.launcher);
  if (republished && launcher::updates::intact(release.game, game_target) &&
      launcher::updates::intact(release.launcher, launcher_target)) {
    return Published{release, true};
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
  const auto path = feed_path(options.releases, options.platform);
  if (auto written =
          launcher::updates::atomic_write(path, feed_bytes, launcher::updates::FileKind::Data);
      !written) {
    return std::unexpected("cannot write " + path.string() + ": " + written.error().message());
  }
  return Published{release, false};
}

}  // namespace release
