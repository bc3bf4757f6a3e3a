/*
 * Reads and writes the small files that describe releases. Reading goes through a bounded read and
 * then a full check, with a missing file reported apart from a broken one. Writing a feed first
 * builds the text, signs it and checks it as a launcher would, all in memory; feeds and rollouts
 * then share one helper that creates the folder and replaces the file atomically. Nothing is
 * cached, so each call sees the files as they are on disk.
 */
#include "feed_files.hpp"

#include <algorithm>
#include <system_error>

#include "feed_check.hpp"
#include "feed_json.hpp"
#include "files.hpp"
#include "updates/artifact.hpp"

namespace release {

namespace {

// A rollout file is a few hundred bytes; one far larger is no file of ours.
constexpr std::size_t ROLLOUT_LIMIT = 64 * 1024;

// Only a view: the text must outlive the returned span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Creates missing parent folders first, so the first file of a new channel needs no setup; folders
// already there are no error.
std::expected<void, std::string> write_text(const std::filesystem::path& path,
                                            std::string_view text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) {
    return std::unexpected("cannot create " + path.parent_path().string() + ": " + error.message());
  }
  if (auto written =
          launcher::updates::atomic_write(path, as_bytes(text), launcher::updates::FileKind::Data);
      !written) {
    return std::unexpected("cannot write " + path.string() + ": " + written.error().message());
  }
  return {};
}

}  // namespace

// The result has two layers: an error for a file that cannot be read or verified, and an empty
// optional for one that is not there. Callers must keep them apart, because only the second means
// the path is free to write.
std::expected<std::optional<launcher::updates::Release>, std::string> read_feed(
    const std::filesystem::path& path, const SigningKey& key, std::string_view platform) {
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

// Builds payload, signature and envelope in that order, since each needs the one before. It writes
// no file, so a failure at any step leaves the releases folder as it was.
std::expected<std::string, std::string> signed_feed(const launcher::updates::Release& release,
                                                    const SigningKey& key) {
  // The platform and digests are made here, so only the version can be other than UTF-8.
  auto payload = release_payload(release);
  if (!payload) return std::unexpected("--version must be UTF-8 text");
  auto signature = key.sign(*payload);
  if (!signature) return std::unexpected(signature.error());
  auto feed = envelope(*payload, *signature);
  if (!feed) return std::unexpected(feed.error());
  // The limit applies to the finished envelope, not the payload. check_feed() would refuse the
  // size as well, but testing it here gives a message that says what to change.
  if (feed->size() > MAX_FEED_BYTES) {
    return std::unexpected("the feed would exceed 8192 bytes; use a shorter --version");
  }
  // What the launcher will do with it, before anything is written.
  if (auto checked = check_feed(as_bytes(*feed), key.public_key(), release.platform); !checked) {
    return std::unexpected("the new feed does not verify (" + checked.error() +
                           "); nothing published");
  }
  return feed;
}

// The feed is signed and checked before the path is touched, so a failure there keeps the old
// file. What is at the path now is not looked at; a caller that must not replace a foreign feed
// calls read_feed() first.
std::expected<void, std::string> write_feed(const std::filesystem::path& path,
                                            const launcher::updates::Release& release,
                                            const SigningKey& key) {
  auto feed = signed_feed(release, key);
  if (!feed) return std::unexpected(feed.error());
  return write_text(path, *feed);
}

std::expected<std::optional<quillmere::Rollout>, std::string> read_rollout_file(
    const std::filesystem::path& path) {
  auto file = open_regular(path);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::nullopt;
  auto bytes = read_bounded(**file, ROLLOUT_LIMIT, path);
  if (!bytes) return std::unexpected(bytes.error());
  // A file of exactly 65536 bytes is still accepted.
  if (bytes->size() > ROLLOUT_LIMIT) return std::unexpected(path.string() + " is too large");
  auto rollout =
      quillmere::read_rollout({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  if (!rollout) return std::unexpected(path.string() + ": " + rollout.error());
  return *rollout;
}

std::expected<void, std::string> write_rollout_file(const std::filesystem::path& path,
                                                    const quillmere::Rollout& rollout) {
  return write_text(path, quillmere::rollout_json(rollout));
}

// std::filesystem::remove sets no error for a missing path, so removing twice succeeds.
std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) return std::unexpected("cannot remove " + path.string() + ": " + error.message());
  return {};
}

std::vector<std::string> channels(const std::filesystem::path& releases) {
  std::vector<std::string> names;
  std::error_code error;
  // Without a channels folder the iterator starts at its end and the list comes back empty, which
  // is not treated as an error.
  for (const auto& entry : std::filesystem::directory_iterator(releases / "channels", error)) {
    const std::string name = entry.path().filename().string();
    // Stray files and folders whose names are not valid channel names are skipped silently.
    if (entry.is_directory(error) && quillmere::channel_name_ok(name)) names.push_back(name);
  }
  std::ranges::sort(names);
  return names;
}

std::uint64_t utc_now() {
  return launcher::updates::utc_now();
}

}  // namespace release
