/*
 * Checks the objects of a releases directory against the manifests that name them, and removes
 * those no kept release needs. Objects are files named by their SHA-256, and load_manifest ties a
 * manifest's bytes to that name before reading it. check_content goes on from the manifest to
 * decode its chunks, while prune uses the manifests of the kept releases to collect the names that
 * must stay. prune settles everything it will delete before it removes the first file.
 */
#include "content_check.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <vector>

#include "content_publish.hpp"
#include "feed_check.hpp"
#include "files.hpp"
#include "quillmere/hex.hpp"
#include "quillmere/release_limits.hpp"
#include "quillmere/sha256.hpp"
#include "updates/artifact.hpp"
#include "updates/content_chunk.hpp"

namespace release {
namespace {

using launcher::updates::Content;
using launcher::updates::Manifest;
using launcher::updates::Release;

// Reads an object whose size is known beforehand. The size is compared before reading, so a file
// of the wrong length is refused without loading it, and again afterwards, in case the file
// changed in between.
std::expected<std::vector<std::uint8_t>, std::string> read_object(const std::filesystem::path& path,
                                                                  std::uint64_t size) {
  auto file = open_regular(path);
  if (!file) return std::unexpected(file.error());
  // An outer error means the file could not be opened as asked; an empty inner value means it is
  // not there.
  if (!*file) return std::unexpected(path.filename().string() + " is missing");
  if ((*file)->size != size) {
    return std::unexpected(path.filename().string() + " has " + std::to_string((*file)->size) +
                           " bytes, not " + std::to_string(size));
  }
  auto bytes = read_bounded(**file, size, path);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() != size) return std::unexpected(path.filename().string() + " changed");
  return bytes;
}

// The release of a feed file that verifies with the key, for whatever platform it names.
std::optional<Release> verified_feed(const std::filesystem::path& path,
                                     std::span<const std::uint8_t, 32> public_key) {
  auto file = open_regular(path);
  if (!file || !*file) return std::nullopt;
  auto bytes = read_bounded(**file, MAX_FEED_BYTES, path);
  if (!bytes) return std::nullopt;
  const auto envelope = launcher::updates::read_envelope(
      {reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  if (!envelope) return std::nullopt;
  // The payload is read here only to learn its platform, which check_feed wants to be told;
  // nothing from this first reading is returned. A file that fails at any step gives nothing, and
  // prune then passes over it, neither keeping its objects nor counting it as a revision.
  const auto named = launcher::updates::read_release(envelope->payload);
  if (!named) return std::nullopt;
  auto release = check_feed(*bytes, public_key, named->platform);
  if (!release) return std::nullopt;
  return std::move(*release);
}

}  // namespace

std::expected<Manifest, std::string> load_manifest(const Content& content,
                                                   const std::filesystem::path& releases) {
  auto bytes = read_object(object_path(releases, content.manifest), content.size);
  if (!bytes) return std::unexpected("the manifest " + bytes.error());
  quillmere::Sha256 hash;
  std::array<std::uint8_t, 32> digest{};
  // The hash is compared before read_manifest runs, so the parser sees only bytes that match the
  // name in `content`.
  if (!hash.update(*bytes) || !hash.finish(digest) ||
      launcher::updates::sha(digest) != content.manifest) {
    return std::unexpected("the manifest's bytes do not hash to its name");
  }
  auto manifest = launcher::updates::read_manifest(*bytes);
  if (!manifest) return std::unexpected("the manifest does not read: " + manifest.error());
  return manifest;
}

std::expected<ContentChecked, std::string> check_content(const Content& content,
                                                         const std::filesystem::path& releases) {
  auto manifest = load_manifest(content, releases);
  if (!manifest) return std::unexpected(manifest.error());
  // Pointers into manifest->chunks, which must stay unchanged while they are in use.
  std::vector<const launcher::updates::ChunkRef*> chunks;
  chunks.reserve(manifest->chunks.size());
  for (const auto& chunk : manifest->chunks) chunks.push_back(&chunk);
  // Sorting by id puts repeats side by side for std::unique, so a chunk used in several places is
  // read and decoded once.
  std::sort(chunks.begin(), chunks.end(), [](auto* a, auto* b) { return a->id < b->id; });
  chunks.erase(
      std::unique(chunks.begin(), chunks.end(), [](auto* a, auto* b) { return a->id == b->id; }),
      chunks.end());
  launcher::updates::ChunkDecoder decoder;
  std::vector<std::uint8_t> out;
  std::string problems;
  std::uint64_t failed = 0;
  for (const auto* chunk : chunks) {
    const auto name = launcher::updates::sha(chunk->id);
    auto bytes = read_object(object_path(releases, name), chunk->stored);
    // The decoder is given a buffer of exactly the chunk's unpacked size; the vector is reused
    // from chunk to chunk.
    out.resize(chunk->size);
    std::string problem;
    if (!bytes) {
      problem = bytes.error();
    } else if (!decoder.decode(*chunk, *bytes, out)) {
      problem = name + ".bin does not decode to the chunk it names";
    }
    if (problem.empty()) continue;
    // Every failure is counted but only the first three are spelled out: 5 bad chunks of 40 give
    // "5 of 40 chunks fail: a; b; c; ...".
    if (++failed <= 3) problems += (problems.empty() ? "" : "; ") + problem;
  }
  if (failed > 0) {
    return std::unexpected(std::to_string(failed) + " of " + std::to_string(chunks.size()) +
                           " chunks fail: " + problems + (failed > 3 ? "; ..." : ""));
  }
  // The last number counts distinct chunks, not the manifest's references to them.
  return ContentChecked{manifest->files.size(), manifest->total_size, chunks.size()};
}

std::filesystem::path revision_path(const std::filesystem::path& releases, std::string_view feed,
                                    std::uint64_t revision) {
  // Feed "stable.json" at revision 7 gives revisions/stable/7.json. Each track has a directory of
  // its own, which prune relies on to tell the histories apart.
  std::string track(feed);
  if (track.ends_with(".json")) track.resize(track.size() - 5);
  return releases / "revisions" / track / (std::to_string(revision) + ".json");
}

std::expected<Pruned, std::string> prune(const std::filesystem::path& releases, std::uint64_t keep,
                                         std::span<const std::uint8_t, 32> public_key) {
  const auto history = releases / "revisions";
  // The releases that stay: every feed a launcher may be given now, and the newest `keep` of
  // each track's history.
  std::vector<Release> kept;
  // Keyed by the directory a revision lies in, so that `keep` applies to each track separately.
  std::map<std::filesystem::path, std::vector<std::pair<Release, std::filesystem::path>>> tracks;
  std::error_code error;
  for (auto walk = std::filesystem::recursive_directory_iterator(releases, error);
       !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
    const auto& path = walk->path();
    if (path.extension() != ".json" || !walk->is_regular_file(error)) continue;
    auto release = verified_feed(path, public_key);
    if (!release) continue;
    // Relative to the history, releases/stable.json is "../stable.json" and so a current feed,
    // kept whatever `keep` says; releases/revisions/stable/7.json is "stable/7.json" and belongs
    // to a track.
    if (path.lexically_relative(history).begin()->string() == "..") {
      kept.push_back(std::move(*release));
    } else {
      tracks[path.parent_path()].emplace_back(std::move(*release), path);
    }
  }
  if (error) return std::unexpected("cannot list " + releases.string() + ": " + error.message());
  Pruned pruned;
  std::vector<std::filesystem::path> dropped;
  for (auto& [track, feeds] : tracks) {
    // Newest first by the revision inside the signed feed, not by file name. With keep 2,
    // revisions 5, 7 and 6 leave 7 and 6 and drop 5; keep 0 drops the whole history.
    std::sort(feeds.begin(), feeds.end(),
              [](const auto& a, const auto& b) { return a.first.revision > b.first.revision; });
    for (std::size_t i = 0; i < feeds.size(); ++i) {
      if (i < keep) {
        kept.push_back(feeds[i].first);
        ++pruned.revisions_kept;
      } else {
        dropped.push_back(feeds[i].second);
      }
    }
  }
  // The digests of all objects a kept release needs: its game, its launcher, its manifest and the
  // manifest's chunks. Objects shared with a dropped release stay because they are named here.
  std::unordered_set<std::string> named;
  for (const Release& release : kept) {
    named.insert(release.game.sha256);
    named.insert(release.launcher.sha256);
    if (!release.content) continue;
    named.insert(release.content->manifest);
    auto manifest = load_manifest(*release.content, releases);
    // Without the manifest its chunks are unknown and would look unneeded, so one that fails to
    // load stops the run while nothing has been deleted yet.
    if (!manifest) {
      return std::unexpected("revision " + std::to_string(release.revision) + " is kept, but " +
                             manifest.error() + "; nothing removed");
    }
    for (const auto& chunk : manifest->chunks) named.insert(launcher::updates::sha(chunk.id));
  }
  // Gathered first and removed later, so the directory does not change while it is being listed.
  std::vector<std::filesystem::path> unnamed;
  for (const auto& entry : std::filesystem::directory_iterator(releases, error)) {
    const auto name = entry.path().filename().string();
    // 64 hex digits and ".bin" make 68 characters. Files with other names are left alone, and
    // subdirectories are not entered.
    if (name.size() != 68 || !name.ends_with(".bin")) continue;
    const auto digest = name.substr(0, 64);
    if (!quillmere::hex_digits(digest, quillmere::HEX_64)) continue;
    if (!named.contains(digest)) unnamed.push_back(entry.path());
  }
  if (error) return std::unexpected("cannot list " + releases.string() + ": " + error.message());
  // Objects go before the dropped feed files. If one cannot be removed, those feeds are still
  // there, and a later run with the same `keep` drops them again without loading their manifests.
  for (const auto& path : unnamed) {
    const auto size = std::filesystem::file_size(path, error);
    if (!std::filesystem::remove(path, error) || error) {
      return std::unexpected("cannot remove " + path.string() + ": " + error.message());
    }
    ++pruned.objects_removed;
    pruned.bytes_removed += size;
  }
  for (const auto& path : dropped) {
    if (std::filesystem::remove(path, error)) ++pruned.revisions_removed;
  }
  return pruned;
}

}  // namespace release
