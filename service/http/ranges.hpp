// Byte ranges of a file answer: the one-range form a resuming client or a cache sends, never a
// multipart answer, so no response is ever larger than the file.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace service {

struct WholeFile {};
struct Unsatisfiable {};
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive, below the file's size
  bool operator==(const ByteRange&) const = default;
};

using RangeAnswer = std::variant<WholeFile, ByteRange, Unsatisfiable>;

// What to send of a file of `size` bytes for a "Range" header value (empty when there is none).
// A malformed header or a list of several ranges gets the whole file; one range that starts at
// or past the end gets Unsatisfiable.
RangeAnswer byte_range(std::string_view header, std::uint64_t size);

}  // namespace service
