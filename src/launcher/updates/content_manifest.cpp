// The manifest reader takes outside bytes (a fuzz target runs it): every count is checked against
// the bytes that remain before anything is reserved, so a header cannot make it allocate more
// than the manifest itself could describe.
#include "updates/content_manifest.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "quillmere/release_limits.hpp"
#include "updates/content_path.hpp"

namespace launcher::updates {
namespace {

constexpr std::array<std::uint8_t, 4> MAGIC = {'Q', 'M', 'C', 'M'};
constexpr std::uint32_t FORMAT = 1;
// Magic 4, format 4, file count 4, chunk count 8 and total size 8.
constexpr std::size_t HEADER_BYTES = 28;
constexpr std::size_t FILE_HEAD_BYTES = 15;  // size, chunk count, flags, path length
constexpr std::uint8_t EXECUTABLE = 1;

// Writes the lowest byte first whatever the host's byte order: a 16-bit 0x0102 goes out as 02 01.
// Reader::take reverses this, so the width of each value must match on both sides.
template <typename Integer>
void put(std::vector<std::uint8_t>& out, Integer value) {
  for (std::size_t i = 0; i < sizeof(Integer); ++i) {
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
  }
}

// A cursor over the manifest's bytes that does no bounds checks of its own. Callers compare left()
// with what they are about to take; reading past the end is undefined behaviour.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t left() const { return bytes_.size() - at_; }
  template <typename Integer>
  Integer take() {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(Integer); ++i) {
      value |= static_cast<std::uint64_t>(bytes_[at_ + i]) << (8 * i);
    }
    at_ += sizeof(Integer);
    return static_cast<Integer>(value);
  }
  std::span<const std::uint8_t> take_bytes(std::size_t count) {
    const auto piece = bytes_.subspan(at_, count);
    at_ += count;
    return piece;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

// Writes the header, then the file entries with their paths, then the chunk list, without
// validating anything. first_chunk is not stored: the reader derives it from the counts, so the
// chunks must lie in the order of the files that use them.
std::vector<std::uint8_t> write_manifest(const Manifest& manifest) {
  std::vector<std::uint8_t> out;
  std::size_t paths = 0;
  for (const auto& file : manifest.files) paths += file.path.size();
  out.reserve(HEADER_BYTES + manifest.files.size() * FILE_HEAD_BYTES + paths +
              manifest.chunks.size() * MANIFEST_CHUNK_BYTES);
  out.insert(out.end(), MAGIC.begin(), MAGIC.end());
  put(out, FORMAT);
  put(out, static_cast<std::uint32_t>(manifest.files.size()));
  put(out, static_cast<std::uint64_t>(manifest.chunks.size()));
  put(out, manifest.total_size);
  for (const auto& file : manifest.files) {
    put(out, file.size);
    put(out, file.chunk_count);
    put(out, static_cast<std::uint8_t>(file.executable ? EXECUTABLE : 0));
    put(out, static_cast<std::uint16_t>(file.path.size()));
    out.insert(out.end(), file.path.begin(), file.path.end());
  }
  for (const auto& chunk : manifest.chunks) {
    out.insert(out.end(), chunk.id.begin(), chunk.id.end());
    put(out, chunk.size);
    put(out, chunk.stored);
  }
  return out;
}

// Checks the counts, then each file entry, then the chunks, and last what ties them together.
// Later steps index and multiply with values that earlier ones have bounded, so the order matters.
// Any failure returns a reason and no partial manifest.
std::expected<Manifest, std::string> read_manifest(std::span<const std::uint8_t> bytes) {
  using std::unexpected;
  if (bytes.size() > quillmere::MANIFEST_SIZE_LIMIT) return unexpected("larger than 64 MiB");
  if (bytes.size() < HEADER_BYTES) return unexpected("shorter than its header");
  Reader in(bytes);
  const auto magic = in.take_bytes(MAGIC.size());
  if (!std::equal(magic.begin(), magic.end(), MAGIC.begin())) return unexpected("not a manifest");
  if (in.take<std::uint32_t>() != FORMAT) return unexpected("an unknown manifest format");
  const auto file_count = in.take<std::uint32_t>();
  const auto chunk_count = in.take<std::uint64_t>();
  const auto total_size = in.take<std::uint64_t>();
  if (file_count > quillmere::CONTENT_FILES_LIMIT) return unexpected("more than 1000000 files");
  // Each file takes at least its head and one byte of path, each chunk its 40 bytes.
  if (file_count > in.left() / (FILE_HEAD_BYTES + 1) ||
      chunk_count > in.left() / MANIFEST_CHUNK_BYTES) {
    return unexpected("counts beyond the manifest's length");
  }

  Manifest manifest;
  manifest.total_size = total_size;
  // The division above bounds this: with 100 bytes left, at most 100 / 16 = 6 files get here.
  // Dividing also avoids the overflow that multiplying an unchecked 64-bit chunk count could
  // cause.
  manifest.files.reserve(file_count);
  std::uint64_t chunks_named = 0;
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < file_count; ++i) {
    // The earlier count check assumed one-byte paths, so longer ones can use up the bytes before
    // the last entry.
    if (in.left() < FILE_HEAD_BYTES) return unexpected("a file entry breaks off");
    ContentFile file;
    file.size = in.take<std::uint64_t>();
    file.chunk_count = in.take<std::uint32_t>();
    const auto flags = in.take<std::uint8_t>();
    const auto path_length = in.take<std::uint16_t>();
    if ((flags & ~EXECUTABLE) != 0) return unexpected("unknown file flags");
    file.executable = (flags & EXECUTABLE) != 0;
    if (in.left() < path_length) return unexpected("a path breaks off");
    const auto path = in.take_bytes(path_length);
    file.path.assign(reinterpret_cast<const char*>(path.data()), path.size());
    if (auto problem = content_path_problem(file.path)) {
      return unexpected("path '" + file.path + "': " + *problem);
    }
    // Comparing with the previous path alone is enough: strictly rising order also rules out
    // duplicates anywhere in the list.
    if (!manifest.files.empty() && !(manifest.files.back().path < file.path)) {
      return unexpected("paths out of order or repeated at '" + file.path + "'");
    }
    // Each file's chunks start where the previous file's end: files of 2, 0 and 3 chunks start at
    // 0, 2 and 2.
    file.first_chunk = chunks_named;
    chunks_named += file.chunk_count;
    if (chunks_named > chunk_count) return unexpected("files name more chunks than listed");
    // Compares with what remains of the total instead of adding first, so a huge size cannot wrap
    // the sum. With a total of 100 and 70 already counted, a file of 40 exceeds the remaining 30
    // and is refused.
    if (file.size > total_size - std::min(total, total_size)) {
      return unexpected("file sizes above the total");
    }
    total += file.size;
    manifest.files.push_back(std::move(file));
  }
  if (chunks_named != chunk_count) return unexpected("chunks that no file names");
  if (total != total_size) return unexpected("file sizes that do not add up to the total");
  // An exact match refuses trailing bytes as well as missing ones, and lets the loop below take
  // every chunk without checking left(). The product cannot overflow, since chunk_count was
  // bounded by division above.
  if (in.left() != chunk_count * MANIFEST_CHUNK_BYTES) {
    return unexpected("a chunk list of the wrong length");
  }

  manifest.chunks.resize(chunk_count);
  for (auto& chunk : manifest.chunks) {
    const auto id = in.take_bytes(chunk.id.size());
    std::memcpy(chunk.id.data(), id.data(), id.size());
    chunk.size = in.take<std::uint32_t>();
    chunk.stored = in.take<std::uint32_t>();
    if (chunk.size == 0 || chunk.size > quillmere::CHUNK_SIZE_LIMIT) {
      return unexpected("a chunk of 0 bytes or above 4 MiB");
    }
    if (chunk.stored == 0 || chunk.stored > chunk.size) {
      return unexpected("a chunk stored in 0 bytes or in more than its size");
    }
  }
  // The ranges used here lie inside the chunk list because the files' counts add up to its length.
  // As no chunk has size 0, an empty file passes only if it names no chunks.
  for (const auto& file : manifest.files) {
    std::uint64_t sum = 0;
    for (const auto& chunk : manifest.chunks_of(file)) sum += chunk.size;
    if (sum != file.size) return unexpected("the chunks of '" + file.path + "' miss its size");
  }

  // Each path was checked alone above; this check needs the whole list at once. The paths are
  // copied because the returned manifest keeps its own.
  std::vector<std::string> paths;
  paths.reserve(manifest.files.size());
  for (const auto& file : manifest.files) paths.push_back(file.path);
  if (auto problem = content_paths_problem(paths)) return unexpected(*problem);
  return manifest;
}

}  // namespace launcher::updates
