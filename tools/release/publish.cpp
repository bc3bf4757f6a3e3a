#include "publish.hpp"

#include <cstring>
#include <system_error>

#include "constants.hpp"
#include "feed_json.hpp"
#include "files.hpp"
#include "quillmere/release_limits.hpp"
#include "quillmere/sha256.hpp"
#include "signing_key.hpp"
#include "updates/artifact.hpp"

namespace release {
namespace {

using launcher::updates::Artifact;
using launcher::updates::Release;

// The limits the launcher enforces: a larger artifact or feed could never be installed.
constexpr std::uint64_t MAX_ARTIFACT_SIZE = quillmere::ARTIFACT_SIZE_LIMIT;
constexpr std::size_t MAX_FEED_BYTES = quillmere::FEED_LIMIT;

std::filesystem::path feed_path(const std::filesystem::path& releases) {
  return releases / (std::string(launcher::updates::PLATFORM) + ".json");
}

std::filesystem::path artifact_path(const std::filesystem::path& releases,
                                    const Artifact& artifact) {
  return releases / (artifact.sha256 + ".bin");
}

// The feed already published, verified with the key about to sign the new one.
std::expected<std::optional<Release>, std::string> existing_release(
    const std::filesystem::path& releases, const SigningKey& key) {
  const auto path = feed_path(releases);
  auto file = open_regular(path);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::nullopt;
  auto bytes = read_bounded(**file, MAX_FEED_BYTES, path);
  if (!bytes) return std::unexpected(bytes.error());
  auto release = launcher::updates::verify(*bytes, key.public_key());
  if (!release) {
    return std::unexpected("the feed already in " + releases.string() +
                           " does not verify with this key; not replacing it");
  }
  return *release;
}

// Size and digest of one artifact, read in blocks.
std::expected<Artifact, std::string> describe(const std::filesystem::path& path,
                                              std::string_view role) {
  auto file = open_regular(path);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::unexpected("no such " + std::string(role) + " file: " + path.string());
  if ((*file)->size == 0) return std::unexpected("the " + std::string(role) + " file is empty");
  if ((*file)->size > MAX_ARTIFACT_SIZE) {
    return std::unexpected("the " + std::string(role) + " file is larger than 134217728 bytes");
  }
  quillmere::Sha256 hash;
  auto total = read_blocks(
      **file, path, [&](std::span<const std::uint8_t> block) -> std::expected<void, std::string> {
        if (!hash.update(block)) return std::unexpected("hashing failed");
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
  if (!file || !*file) return std::unexpected("cannot open " + source.string());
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

}  // namespace

std::expected<Release, std::string> publish(const PublishOptions& options) {
  if (options.version.empty()) return std::unexpected("--version must not be empty");
  if (options.revision == 0) return std::unexpected("--revision must be at least 1");
  if (options.launcher_build == 0) return std::unexpected("--launcher-build must be at least 1");

  auto key = SigningKey::load(options.key);
  if (!key) return std::unexpected(key.error());

  std::error_code error;
  if (std::filesystem::exists(options.releases, error) &&
      !std::filesystem::is_directory(options.releases, error)) {
    return std::unexpected(options.releases.string() + " is not a folder");
  }
  auto existing = existing_release(options.releases, *key);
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
  auto launcher_artifact = describe(options.launcher, "launcher");
  if (!launcher_artifact) return std::unexpected(launcher_artifact.error());

  Release release{
      .version = options.version,
      .platform = std::string(launcher::updates::PLATFORM),
      .revision = options.revision,
      .launcher_build = options.launcher_build,
      .game = *game,
      .launcher = *launcher_artifact,
  };
  auto feed = signed_feed(release, *key);
  if (!feed) return std::unexpected(feed.error());
  if (feed->size() > MAX_FEED_BYTES) {
    return std::unexpected("the feed would exceed 8192 bytes; use a shorter --version");
  }
  const std::span<const std::uint8_t> feed_bytes(
      reinterpret_cast<const std::uint8_t*>(feed->data()), feed->size());
  // What the launcher will do with it, before anything is written.
  if (!launcher::updates::verify(feed_bytes, key->public_key())) {
    return std::unexpected("the new feed does not verify; nothing published");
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
  if (auto written = launcher::updates::atomic_write(feed_path(options.releases), feed_bytes,
                                                     launcher::updates::FileKind::Data);
      !written) {
    return std::unexpected("cannot write " + feed_path(options.releases).string() + ": " +
                           written.error().message());
  }
  return release;
}

}  // namespace release
