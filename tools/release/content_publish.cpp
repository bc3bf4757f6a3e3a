/*
 * Turns a content folder into objects named by their hashes. The folder is listed and checked in
 * full first; then each file is read through a sliding buffer, cut into chunks, and each chunk is
 * hashed and, if its object is not there yet, compressed and stored. All files append to one chunk
 * list in the manifest and keep a start index and a count into it, so they are chunked one after
 * another. The manifest is built in memory and written last, after a sync of the chunk objects. A
 * failure returns at once and leaves the objects stored so far, which a later run reuses.
 */
#include "content_publish.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "chunker.hpp"
#include "files.hpp"
#include "quillmere/posix_io.hpp"
#include "quillmere/release_limits.hpp"
#include "quillmere/sha256.hpp"
#include "updates/artifact.hpp"
#include "updates/content_manifest.hpp"
#include "updates/content_path.hpp"

namespace release {
namespace {

using launcher::updates::ChunkRef;
using launcher::updates::ContentFile;
using launcher::updates::Manifest;

// zstd's level 3 (its default) compresses at several hundred MB/s a core; higher levels cost
// publishing time for a few percent, and decoding speed is about the same for every level.
constexpr int COMPRESSION_LEVEL = 3;

struct Entry {
  std::string path;  // relative, '/'-separated
  std::filesystem::path source;
  bool executable = false;
};

// Takes the error number as an argument because cleanup such as unlink can overwrite errno before
// the message is built.
std::string system_error(std::string_view what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::generic_category().message(error);
}

// Walks the whole tree and stops at the first entry that cannot be published, so a refused folder
// is reported before any object is written. Folders are walked but not listed themselves, so an
// empty one leaves no trace in the result.
std::expected<std::vector<Entry>, std::string> list_folder(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    return std::unexpected("--content " + folder.string() + " is not a folder");
  }
  std::vector<Entry> entries;
  std::filesystem::recursive_directory_iterator walk(folder, error);
  // A failed step sets `error` and ends the loop just as reaching the end does; the check after
  // the loop tells the two apart.
  for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
    // The status of the entry itself, not of what it points to: a link to a regular file must show
    // up as a link here to be refused below.
    const auto status = walk->symlink_status(error);
    if (error) break;
    if (std::filesystem::is_directory(status)) continue;
    const auto relative = walk->path().lexically_relative(folder).generic_string();
    if (!std::filesystem::is_regular_file(status)) {
      return std::unexpected("content file " + relative +
                             " is not a regular file (links and devices are not published)");
    }
    if (auto problem = launcher::updates::content_path_problem(relative)) {
      return std::unexpected("content path '" + relative + "' is refused: " + *problem);
    }
    const bool executable =
        (status.permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
    entries.push_back({relative, walk->path(), executable});
  }
  if (error) return std::unexpected("cannot list " + folder.string() + ": " + error.message());
  if (entries.size() > quillmere::CONTENT_FILES_LIMIT) {
    return std::unexpected("--content holds more than 1000000 files");
  }
  // Directory order is unspecified. Sorting by path gives the same folder the same file and chunk
  // order on each run, on which the manifest's bytes, and so its name, depend.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (const auto& entry : entries) paths.push_back(entry.path);
  // The check in the loop sees one path at a time; this one is given the whole list, for problems
  // that only show between paths.
  if (auto problem = launcher::updates::content_paths_problem(paths)) {
    return std::unexpected("--content is refused: " + *problem);
  }
  return entries;
}

// Writes objects under temporary names and renames them into place without a sync each: one
// sync of everything before the manifest is written costs far less than one per chunk.
class ObjectStore {
 public:
  // `raw_names` is only borrowed, so the caller's strings must outlive the store. A context that
  // could not be created is null here; put() reports it when it first has to compress, and
  // ZSTD_freeCCtx accepts null.
  ObjectStore(std::filesystem::path releases, std::span<const std::string> raw_names)
      : releases_(std::move(releases)), raw_names_(raw_names), zstd_(ZSTD_createCCtx()) {}
  // The store owns its zstd context, and a copy would free it a second time.
  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;
  ~ObjectStore() { ZSTD_freeCCtx(zstd_); }

  std::uint64_t written = 0;
  std::uint64_t written_bytes = 0;

  // The chunk's reference, its object stored unless one is there already.
  std::expected<ChunkRef, std::string> put(std::span<const std::uint8_t> bytes) {
    ChunkRef chunk;
    chunk.size = static_cast<std::uint32_t>(bytes.size());
    quillmere::Sha256 hash;
    // The name is the hash of the uncompressed bytes, so an existing object can be found before
    // any compression, and a different compression level would not change the name.
    if (!hash.update(bytes) || !hash.finish(chunk.id)) return std::unexpected("hashing failed");
    const auto name = launcher::updates::sha(chunk.id);
    const auto target = object_path(releases_, name);
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
      // Stored before (by this run or an earlier one): its length tells raw from compressed.
      if (!S_ISREG(info.st_mode) || info.st_size < 1 ||
          static_cast<std::uint64_t>(info.st_size) > chunk.size) {
        return std::unexpected(target.string() + " is there but cannot be this chunk");
      }
      // For a 1000-byte chunk, a 400-byte object is taken as compressed and a 1000-byte one as
      // raw; 0 or 1001 bytes was refused above.
      chunk.stored = static_cast<std::uint32_t>(info.st_size);
      return chunk;
    }
    if (zstd_ == nullptr) return std::unexpected("zstd could not be set up");
    // ZSTD_compressBound covers the worst case, where the output is larger than the input, so
    // compression cannot run out of room. The buffer is kept between calls to save allocations.
    compressed_.resize(ZSTD_compressBound(bytes.size()));
    const std::size_t packed = ZSTD_compressCCtx(zstd_, compressed_.data(), compressed_.size(),
                                                 bytes.data(), bytes.size(), COMPRESSION_LEVEL);
    if (ZSTD_isError(packed) != 0) return std::unexpected("zstd failed to compress a chunk");
    // Equal length counts as raw too: 1000 bytes packed into 1000 are stored as they are. A stored
    // size below the chunk's size therefore means compressed, and an equal one means raw, which is
    // how the lookup above reads it back.
    const bool raw = packed >= bytes.size() ||
                     std::find(raw_names_.begin(), raw_names_.end(), name) != raw_names_.end();
    const auto object = raw ? bytes : std::span<const std::uint8_t>(compressed_).first(packed);
    chunk.stored = static_cast<std::uint32_t>(object.size());
    if (auto stored = write(target, object); !stored) return std::unexpected(stored.error());
    ++written;
    written_bytes += object.size();
    return chunk;
  }

 private:
  // Writes the whole object under a temporary name and renames it last, so a failed write leaves
  // nothing under the final name. That matters because put() accepts an existing object by its
  // length alone. Each failure after the file is created removes the temporary file.
  static std::expected<void, std::string> write(const std::filesystem::path& target,
                                                std::span<const std::uint8_t> bytes) {
    const auto temporary = launcher::updates::temporary_path(target);
    // O_EXCL makes this fail when the temporary name is already taken, rather than write into
    // another file.
    quillmere::FileDescriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected(system_error("cannot create", temporary, errno));
    if (auto done = quillmere::posix::write_all(fd.get(), bytes); !done) {
      ::unlink(temporary.c_str());
      return std::unexpected("cannot write " + temporary.string() + ": " + done.error().message());
    }
    // Closing can report a write error that came late, so it is checked before the rename. The
    // error number is saved first because unlink may change it.
    if (fd.close() != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      return std::unexpected(system_error("cannot write", temporary, error));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      return std::unexpected(system_error("cannot rename onto", target, error));
    }
    return {};
  }

  std::filesystem::path releases_;
  std::span<const std::string> raw_names_;
  ZSTD_CCtx* zstd_;
  // Scratch space for put(); the next compression overwrites it, so a span into it must be used up
  // before then.
  std::vector<std::uint8_t> compressed_;
};

// Chunks one file into the store, appending its chunks to the manifest's list.
std::expected<ContentFile, std::string> chunk_file(const Entry& entry, ObjectStore& store,
                                                   std::vector<ChunkRef>& chunks) {
  auto file = open_regular(entry.source);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::unexpected(entry.source.string() + " is gone");
  // The file's chunks are a run of the shared list. With 3 chunks listed already, a file of 2 gets
  // first_chunk 3 and chunk_count 2, and the next file starts at 5. An empty file keeps a count of
  // 0.
  ContentFile described{.path = entry.path,
                        .size = 0,
                        .executable = entry.executable,
                        .first_chunk = chunks.size(),
                        .chunk_count = 0};
  const ChunkSizes sizes;
  // The chunker sees at least sizes.max bytes whenever the file has them.
  std::vector<std::uint8_t> buffer(2 * sizes.max);
  std::size_t held = 0;
  bool ended = false;
  // Each round tops the buffer up, cuts one chunk off its front and keeps the rest. After the end
  // of the file the rounds go on until the held bytes are used up.
  while (!ended || held > 0) {
    // Reads may return less than asked, hence the loop. The buffer is twice sizes.max, so while
    // held is below sizes.max there is always room, and a read of 0 can only mean the end of the
    // file.
    while (!ended && held < sizes.max) {
      const auto got =
          quillmere::posix::read_some((*file)->fd.get(), std::span(buffer).subspan(held));
      if (!got) return std::unexpected("cannot read " + entry.source.string());
      if (*got == 0) ended = true;
      held += *got;
    }
    if (held == 0) break;
    const std::size_t cut = first_chunk(std::span(buffer).first(held), sizes);
    auto chunk = store.put(std::span(buffer).first(cut));
    if (!chunk) return std::unexpected(chunk.error());
    chunks.push_back(*chunk);
    ++described.chunk_count;
    described.size += cut;
    // Moves the uncut tail to the front. The ranges may overlap, which std::copy allows here
    // because the destination starts before the source; this relies on a cut of at least one byte,
    // as does the loop's progress.
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(cut),
              buffer.begin() + static_cast<std::ptrdiff_t>(held), buffer.begin());
    held -= cut;
  }
  // The bytes chunked must add up to the size that came with the opened file, so one that grew or
  // shrank meanwhile is refused.
  if (described.size != (*file)->size) {
    return std::unexpected(entry.source.string() + " changed while it was published");
  }
  return described;
}

}  // namespace

std::filesystem::path object_path(const std::filesystem::path& releases, std::string_view sha256) {
  return releases / (std::string(sha256) + ".bin");
}

// The order of the steps is the contract: list, store chunks, test the manifest, sync, write the
// manifest. Its object appears only once all the objects it names are in place.
std::expected<ContentPublished, std::string> publish_content(
    const std::filesystem::path& folder, const std::filesystem::path& releases,
    std::span<const std::string> raw_names) {
  auto entries = list_folder(folder);
  if (!entries) return std::unexpected(entries.error());
  ObjectStore store(releases, raw_names);
  Manifest manifest;
  manifest.files.reserve(entries->size());
  for (const auto& entry : *entries) {
    auto file = chunk_file(entry, store, manifest.chunks);
    if (!file) return std::unexpected(file.error());
    manifest.total_size += file->size;
    manifest.files.push_back(std::move(*file));
  }
  const auto bytes = launcher::updates::write_manifest(manifest);
  if (bytes.size() > quillmere::MANIFEST_SIZE_LIMIT) {
    return std::unexpected("the manifest would exceed 64 MiB; the folder holds too many chunks");
  }
  // The launcher's own reader must take it, before any feed names it.
  if (auto read = launcher::updates::read_manifest(bytes); !read) {
    return std::unexpected("the manifest does not read back: " + read.error());
  }
  // Every chunk object on stable storage before the manifest that names them.
  ::sync();
  // The manifest is named by the hash of exactly the bytes written, and unlike a chunk it is not
  // compressed.
  quillmere::Sha256 hash;
  std::array<std::uint8_t, 32> digest{};
  if (!hash.update(bytes) || !hash.finish(digest)) return std::unexpected("hashing failed");
  const auto name = launcher::updates::sha(digest);
  if (auto written = launcher::updates::atomic_write(object_path(releases, name), bytes,
                                                     launcher::updates::FileKind::Data);
      !written) {
    return std::unexpected("cannot write the manifest: " + written.error().message());
  }
  // The manifest lists a chunk once per use, so distinct ones are counted on a sorted copy of the
  // ids: A, B, A becomes A, A, B and counts 2. The list itself must keep its order, since the
  // files index into it.
  std::vector<std::array<std::uint8_t, 32>> ids;
  ids.reserve(manifest.chunks.size());
  for (const auto& chunk : manifest.chunks) ids.push_back(chunk.id);
  std::sort(ids.begin(), ids.end());
  return ContentPublished{
      .content = {name, bytes.size()},
      .files = manifest.files.size(),
      .bytes = manifest.total_size,
      .chunks = static_cast<std::uint64_t>(std::unique(ids.begin(), ids.end()) - ids.begin()),
      .new_chunks = store.written,
      .new_stored = store.written_bytes,
  };
}

}  // namespace release
