// The content writer on a real folder: chunks checked and written by its threads land at their
// offsets in every file they belong to and only then in the journal, however many files a batch
// spans; an object that is not its chunk is never written.
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quillmere/sha256.hpp"
#include "support/temp_folder.hpp"
#include "updates/content_writer.hpp"

namespace {

namespace fs = std::filesystem;
using launcher::updates::ChunkId;
using launcher::updates::ChunkRef;
using launcher::updates::ChunkTargets;
using launcher::updates::ChunkWriter;
using launcher::updates::ContentFile;
using launcher::updates::Manifest;
using Bytes = std::vector<std::uint8_t>;

// The engine's sequence is fixed by the C++ standard, so a seed gives the same bytes on each run.
// Random bytes hardly compress, which makes them fit for chunks that are stored raw.
Bytes random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Bytes bytes(size);
  std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<std::uint8_t>(random()); });
  return bytes;
}

// Pass the plain size as stored for a raw chunk, or the length of the frame for a compressed one.
// The id is the digest of the plain bytes in both cases.
ChunkRef chunk_of(const Bytes& bytes, std::size_t stored) {
  ChunkRef chunk;
  quillmere::Sha256 hash;
  EXPECT_TRUE(hash.update(bytes) && hash.finish(chunk.id));
  chunk.size = static_cast<std::uint32_t>(bytes.size());
  chunk.stored = static_cast<std::uint32_t>(stored);
  return chunk;
}

Bytes compressed(const Bytes& bytes) {
  Bytes frame(ZSTD_compressBound(bytes.size()));
  frame.resize(ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 3));
  return frame;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The journal is a bare run of 32-byte ids with no header or separator, so its length has to be a
// multiple of 32. A set is returned because the writer's threads may finish in any order; it also
// hides repeated ids.
std::set<ChunkId> journal_of(const fs::path& path) {
  const Bytes bytes = read_file(path);
  EXPECT_EQ(bytes.size() % sizeof(ChunkId), 0u);
  std::set<ChunkId> ids;
  // The condition stops before a partial last record, which the expectation above has already
  // reported, and so never reads past the end.
  for (std::size_t at = 0; at + sizeof(ChunkId) <= bytes.size(); at += sizeof(ChunkId)) {
    ChunkId id{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), id.size(), id.begin());
    ids.insert(id);
  }
  return ids;
}

// A staging folder of `count` files of `size` bytes each, present at their size as preallocated.
struct Folder {
  quillmere::test::TempFolder temp{"content-writer"};
  Manifest manifest;
  fs::path files() const { return temp.path() / "files"; }
  fs::path journal() const { return temp.path() / "journal"; }

  Folder(std::size_t count, std::uint64_t size) {
    fs::create_directories(files() / "data");
    for (std::size_t i = 0; i < count; ++i) {
      const std::string path = "data/file" + std::to_string(i);
      // The chunk range stays 0, 0, because in these tests the targets given to the writer say
      // where the bytes go.
      manifest.files.push_back(ContentFile{path, size, false, 0, 0});
      std::ofstream created(files() / path, std::ios::binary);
      created.close();
      // Growing an empty file fills it with zeros. A later test relies on this to see that nothing
      // was written.
      fs::resize_file(files() / path, size);
    }
  }
  Bytes file(std::size_t index) const { return read_file(files() / manifest.files[index].path); }
};

TEST(ChunkWriter, ChunksLandInEveryFileTheyBelongToAndThenInTheJournal) {
  // More files than are held open at once, more bytes than two batches, and one compressed
  // chunk that belongs at the start of every file.
  constexpr std::size_t FILES = 150;
  // 200 KiB for each of 150 files is about 29 MiB of raw chunks, and with the shared 64 KiB at its
  // start a file has 264 KiB.
  constexpr std::size_t OWN = 200 << 10;
  const Bytes shared = Bytes(64 << 10, 's');
  Folder folder(FILES, shared.size() + OWN);
  std::vector<ChunkRef> chunks;
  // Entry i holds the places of chunk i. The extra last entry, at index FILES, is for the shared
  // chunk and collects one target per file.
  std::vector<ChunkTargets> targets(FILES + 1);
  std::vector<Bytes> own;
  chunks.reserve(FILES + 1);
  for (std::size_t i = 0; i < FILES; ++i) {
    own.push_back(random_bytes(OWN, i));
    chunks.push_back(chunk_of(own.back(), OWN));
    // A file's own chunk starts at 65536, right behind the shared one at 0.
    targets[i] = {{i, shared.size()}};
    targets[FILES].emplace_back(i, 0);
  }
  const Bytes frame = compressed(shared);
  chunks.push_back(chunk_of(shared, frame.size()));

  // The chunks, targets and objects are declared before the writer and so outlive it, whether or
  // not submit() keeps references to them.
  ChunkWriter writer(folder.manifest, folder.files(), folder.journal());
  ASSERT_TRUE(writer.submit(chunks[FILES], targets[FILES], frame));
  for (std::size_t i = 0; i < FILES; ++i) ASSERT_TRUE(writer.submit(chunks[i], targets[i], own[i]));
  // The files and the journal may be read only after this call, because until then the threads can
  // still be writing.
  ASSERT_TRUE(writer.finish());

  // Bytes are counted per place written and not per chunk, so the shared chunk counts 150 times:
  // 150 * (65536 + 204800) = 40550400.
  EXPECT_EQ(writer.written(), FILES * (shared.size() + OWN));
  for (std::size_t i = 0; i < FILES; ++i) {
    Bytes expected = shared;
    expected.insert(expected.end(), own[i].begin(), own[i].end());
    ASSERT_EQ(folder.file(i), expected) << "file " << i;
  }
  // 151 ids are expected, as the shared chunk is one id however many files hold it.
  std::set<ChunkId> ids;
  for (const ChunkRef& chunk : chunks) ids.insert(chunk.id);
  EXPECT_EQ(journal_of(folder.journal()), ids);
}

TEST(ChunkWriter, AnObjectThatIsNotItsChunkIsNeverWritten) {
  const Bytes good = random_bytes(100 << 10, 1);
  const Bytes wanted = random_bytes(100 << 10, 2);
  const Bytes text(100 << 10, 't');
  struct Case {
    const char* name;
    ChunkRef chunk;
    Bytes object;
  };
  const Bytes other_frame = compressed(Bytes(100 << 10, 'u'));
  const Bytes text_frame = compressed(text);
  // The first two objects have the length their chunk asks for, and the second is a sound frame,
  // so only the digest of the plain bytes gives them away.
  const Case cases[] = {
      {"RawBytesOfAnotherChunk", chunk_of(wanted, wanted.size()), good},
      {"FrameOfOtherBytes", chunk_of(text, other_frame.size()), other_frame},
      {"FrameCutShort", chunk_of(text, 40), Bytes(text_frame.begin(), text_frame.begin() + 40)},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder(2, good.size());
    const ChunkRef first = chunk_of(good, good.size());
    const ChunkTargets to_first{{0, 0}};
    const ChunkTargets to_second{{1, 0}};
    ChunkWriter writer(folder.manifest, folder.files(), folder.journal());
    // The good chunk goes to file 0 and the bad one to file 1, so that file 1 shows the bad one's
    // effect alone.
    ASSERT_TRUE(writer.submit(first, to_first, good));
    // The result is dropped on purpose: the check runs on the writer's threads, so the failure may
    // or may not be known by the time this returns. It has to surface in finish().
    static_cast<void>(writer.submit(c.chunk, to_second, c.object));
    const auto finished = writer.finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), launcher::message::RELEASE_VERIFICATION_FAILED);
    // Still the zeros from the preallocation. Together with the journal check this shows that the
    // bad object left no trace; nothing is asked about the good chunk after a failure.
    EXPECT_EQ(folder.file(1), Bytes(good.size(), 0));
    EXPECT_FALSE(journal_of(folder.journal()).contains(c.chunk.id));
  }
}

TEST(ChunkWriter, ARecordCutShortByACrashIsCutOffBeforeTheNextOnes) {
  Folder folder(1, 4096);
  const Bytes earlier = random_bytes(4096, 7);
  const ChunkRef written_before = chunk_of(earlier, earlier.size());
  {
    // One whole record and 11 bytes of another make 43 bytes. The block closes the stream, so they
    // are in the file before the writer opens it.
    std::ofstream journal(folder.journal(), std::ios::binary);
    journal.write(reinterpret_cast<const char*>(written_before.id.data()), 32);
    journal.write(reinterpret_cast<const char*>(written_before.id.data()), 11);
  }
  const Bytes bytes = random_bytes(4096, 8);
  const ChunkRef chunk = chunk_of(bytes, bytes.size());
  ChunkWriter writer(folder.manifest, folder.files(), folder.journal());
  ASSERT_TRUE(writer.write_checked(chunk, {{0, 0}}, bytes));
  ASSERT_TRUE(writer.finish());
  // Two whole records are left. Appending behind the 11 loose bytes would give 75 bytes and put
  // each later record out of step with the 32-byte grid.
  EXPECT_EQ(fs::file_size(folder.journal()), 64u);
  EXPECT_EQ(journal_of(folder.journal()), (std::set<ChunkId>{written_before.id, chunk.id}));
}

}  // namespace
