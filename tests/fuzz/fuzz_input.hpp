// What the fuzz targets share: the input as text, cut in two where a target's input format
// puts its separator, and the check that ends the run on a broken invariant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text before the first `separator` and the text after it (empty when there is none).
inline std::pair<std::string_view, std::string_view> split(std::string_view bytes, char separator) {
  const std::size_t at = bytes.find(separator);
  if (at == std::string_view::npos) return {bytes, {}};
  return {bytes.substr(0, at), bytes.substr(at + 1)};
}

// A broken invariant is a finding: libFuzzer keeps the input, the replay driver fails.
inline void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace fuzz
