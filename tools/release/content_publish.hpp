// Publishing a content folder: every file chunked, each chunk stored once in the releases folder
// as <sha256>.bin (zstd, or raw when that is not smaller), then the manifest as an object of its
// own. The feed that names the manifest is written by publish(), after all of this.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "records.hpp"

namespace release {

struct ContentPublished {
  launcher::updates::Content content;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;       // of all files
  std::uint64_t chunks = 0;      // distinct chunks
  std::uint64_t new_chunks = 0;  // written by this run
  std::uint64_t new_stored = 0;  // bytes of the objects written by this run
};

// Chunks `folder` (regular files only; a link, device or path the rule refuses is an error) into
// `releases`. Objects already there are left alone. A chunk named like one of `raw_names` (the
// release's artifacts, which are stored raw under the same name) is stored raw too. The new
// objects are on stable storage before the manifest is written, and the manifest before this
// returns.
std::expected<ContentPublished, std::string> publish_content(
    const std::filesystem::path& folder, const std::filesystem::path& releases,
    std::span<const std::string> raw_names);

// The path of the object named `sha256` (64 lower-case digits) in `releases`.
std::filesystem::path object_path(const std::filesystem::path& releases, std::string_view sha256);

}  // namespace release
