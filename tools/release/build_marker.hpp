// The build number a launcher executable carries in its file: the text
// "QUILLMERE-LAUNCHER-BUILD=<decimal digits>" followed by a NUL, placed there by the launcher's
// build. Read here so that a launcher file is never published under another build number.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace release {

// Scans a file given block by block, in order. Blocks may cut a marker anywhere.
class BuildMarkerScan {
 public:
  void add(std::span<const std::uint8_t> block);
  // The build number; nothing when the file carries no marker; an error when it carries markers
  // of different builds.
  std::expected<std::optional<std::uint64_t>, std::string> build() const;

 private:
  void scan(std::span<const std::uint8_t> bytes, bool final_block);
  std::vector<std::uint8_t> tail_;  // the end of the last block that may start a marker
  std::optional<std::uint64_t> found_;
  bool conflicting_ = false;
};

}  // namespace release
