// Content-defined chunking (FastCDC with normalised chunking): cut points follow the bytes, not
// their offsets, so an insertion moves only the chunks around it and the rest of a changed file
// keeps its chunk names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace release {

struct ChunkSizes {
  std::size_t min = std::size_t{64} << 10;
  std::size_t average = std::size_t{256} << 10;
  std::size_t max = std::size_t{1} << 20;
};

// The length of the first chunk of `data`: at most sizes.max, and all of `data` when it is at
// most sizes.min long. The caller passes the whole rest of the file, or at least sizes.max bytes
// of it, for cut points that do not depend on how the file is read.
std::size_t first_chunk(std::span<const std::uint8_t> data, const ChunkSizes& sizes = {});

}  // namespace release
