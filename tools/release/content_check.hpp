// Checking a published content revision completely (the manifest and every chunk object, decoded
// and hashed as the launcher will), and pruning objects that no kept revision names.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "records.hpp"
#include "updates/content_manifest.hpp"

namespace release {

// The manifest object `content` names in `releases`, checked by size and digest, and read.
std::expected<launcher::updates::Manifest, std::string> load_manifest(
    const launcher::updates::Content& content, const std::filesystem::path& releases);

struct ContentChecked {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t chunks = 0;  // distinct chunk objects checked
};

// Every chunk object present, of its stored size, decoding to bytes that hash to its name; or
// the first few that fail, and how many do.
std::expected<ContentChecked, std::string> check_content(const launcher::updates::Content& content,
                                                         const std::filesystem::path& releases);

// Where publish keeps every signed feed it wrote for the track file `feed` (a feed's name relative
// to the releases folder, such as macos-arm64.json): revisions/<that name without .json>/
// <revision>.json, outside what the service serves.
std::filesystem::path revision_path(const std::filesystem::path& releases, std::string_view feed,
                                    std::uint64_t revision);

struct Pruned {
  std::uint64_t revisions_kept = 0;
  std::uint64_t revisions_removed = 0;
  std::uint64_t objects_removed = 0;
  std::uint64_t bytes_removed = 0;
};

// Removes every <sha256>.bin object of `releases` that neither the feeds there (current and staged,
// of every channel) nor the last `keep` revisions of each track name (their artifacts, manifest
// and chunks), and the older revisions' kept feeds. Only feeds that verify with `public_key` count; a kept revision whose
// manifest cannot be read stops the prune before anything is removed.
std::expected<Pruned, std::string> prune(const std::filesystem::path& releases, std::uint64_t keep,
                                         std::span<const std::uint8_t, 32> public_key);

}  // namespace release
