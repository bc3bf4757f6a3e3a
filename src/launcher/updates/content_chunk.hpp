// One chunk object of game-size content turned back into the chunk's bytes, and checked: stored
// raw, or as one zstd frame that must declare exactly the chunk's size; then its SHA-256 must be
// the chunk's name. Shared by the launcher and the release tool's verify.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "updates/content_manifest.hpp"

namespace launcher::updates {

class ChunkDecoder {
 public:
  ChunkDecoder();
  ~ChunkDecoder();
  ChunkDecoder(ChunkDecoder&&) noexcept;
  ChunkDecoder& operator=(ChunkDecoder&&) noexcept;

  // Fills `out` (exactly chunk.size bytes) from the object's bytes and returns whether they are
  // the chunk: the object exactly chunk.stored bytes, a compressed one a single complete frame
  // whose declared and decoded size are chunk.size (a frame declaring more is refused before it
  // is decoded, so nothing is written beyond `out`), and the SHA-256 equal to chunk.id.
  bool decode(const ChunkRef& chunk, std::span<const std::uint8_t> object,
              std::span<std::uint8_t> out);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// True when the SHA-256 of `bytes` is `id`.
bool chunk_matches(const ChunkRef& chunk, std::span<const std::uint8_t> bytes);

}  // namespace launcher::updates
