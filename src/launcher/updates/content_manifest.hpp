// The manifest of a content revision: every file's relative path, size, executable bit and chunk
// list, each chunk named by the SHA-256 of its bytes. Written by the release tool, read by the
// launcher, both through this one format.
//
// Bytes, little-endian: "QMCM", format 1 (u32), file count (u32), chunk count (u64), total size
// (u64); then per file, in strictly ascending byte order of paths: size (u64), chunk count (u32),
// flags (u8, bit 0 executable), path length (u16), path; then the chunks of every file in file
// order, 40 bytes each: SHA-256 (32), size (u32), stored size (u32). A chunk is stored compressed
// (one zstd frame) exactly when its stored size is below its size, else raw.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace launcher::updates {

struct ChunkRef {
  std::array<std::uint8_t, 32> id{};  // SHA-256 of the chunk's bytes
  std::uint32_t size = 0;             // its bytes
  std::uint32_t stored = 0;           // the object's bytes on the service
  bool compressed() const { return stored < size; }
  bool operator==(const ChunkRef&) const = default;
};

struct ContentFile {
  std::string path;  // relative, '/'-separated, passing content_path_problem
  std::uint64_t size = 0;
  bool executable = false;
  std::uint64_t first_chunk = 0;  // index into Manifest::chunks
  std::uint32_t chunk_count = 0;
  bool operator==(const ContentFile&) const = default;
};

struct Manifest {
  std::vector<ContentFile> files;
  std::vector<ChunkRef> chunks;
  std::uint64_t total_size = 0;

  std::span<const ChunkRef> chunks_of(const ContentFile& file) const {
    return std::span(chunks).subspan(file.first_chunk, file.chunk_count);
  }
  bool operator==(const Manifest&) const = default;
};

inline constexpr std::size_t MANIFEST_CHUNK_BYTES = 40;

// The manifest's bytes. The files must be in ascending path order with their chunks in `chunks`
// in the same order (first_chunk as the reader computes it).
std::vector<std::uint8_t> write_manifest(const Manifest& manifest);

// The manifest of `bytes`, or why it is none: the bounds (64 MiB, 1,000,000 files, chunks of 1 to
// 4 MiB stored in 1 to their size), the path rules, sizes that add up, nothing after the end.
std::expected<Manifest, std::string> read_manifest(std::span<const std::uint8_t> bytes);

}  // namespace launcher::updates
