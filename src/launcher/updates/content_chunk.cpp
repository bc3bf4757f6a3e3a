/*
 * Turns a stored object into chunk bytes in the caller's buffer. Sizes are compared first, then
 * the bytes are copied or decompressed, and both ways end in the same hash check over what was
 * written, so a false result can leave unusable bytes in the buffer. One zstd context serves every
 * call on a decoder, so concurrent calls need a decoder each.
 */
#include "updates/content_chunk.hpp"

#include <zstd.h>

#include <cstring>

#include "quillmere/sha256.hpp"

namespace launcher::updates {

struct ChunkDecoder::Context {
  ZSTD_DCtx* zstd = ZSTD_createDCtx();
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() { ZSTD_freeDCtx(zstd); }
};

ChunkDecoder::ChunkDecoder() : context_(std::make_unique<Context>()) {}
ChunkDecoder::~ChunkDecoder() = default;
ChunkDecoder::ChunkDecoder(ChunkDecoder&&) noexcept = default;
ChunkDecoder& ChunkDecoder::operator=(ChunkDecoder&&) noexcept = default;

bool chunk_matches(const ChunkRef& chunk, std::span<const std::uint8_t> bytes) {
  quillmere::Sha256 hash;
  std::array<std::uint8_t, 32> digest{};
  return bytes.size() == chunk.size && hash.update(bytes) && hash.finish(digest) &&
         digest == chunk.id;
}

bool ChunkDecoder::decode(const ChunkRef& chunk, std::span<const std::uint8_t> object,
                          std::span<std::uint8_t> out) {
  if (object.size() != chunk.stored || out.size() != chunk.size) return false;
  if (!chunk.compressed()) {
    std::memcpy(out.data(), object.data(), object.size());
    return chunk_matches(chunk, out);
  }
  // Creating the context can fail; raw chunks still decode without one.
  if (context_->zstd == nullptr) return false;
  // One frame, nothing after it, declaring exactly the chunk's size.
  if (ZSTD_findFrameCompressedSize(object.data(), object.size()) != object.size()) return false;
  // zstd's values for an unknown size or an error lie far above any 32-bit chunk size, so they
  // fail here too.
  if (ZSTD_getFrameContentSize(object.data(), object.size()) != chunk.size) return false;
  const std::size_t decoded =
      ZSTD_decompressDCtx(context_->zstd, out.data(), out.size(), object.data(), object.size());
  if (ZSTD_isError(decoded) != 0 || decoded != chunk.size) return false;
  return chunk_matches(chunk, out);
}

}  // namespace launcher::updates
