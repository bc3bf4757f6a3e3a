// The content path rule, the manifest format and the chunk decoder: what is refused, and that a
// written manifest reads back as itself.
#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>
#include <string>
#include <vector>

#include "quillmere/sha256.hpp"
#include "support/signing.hpp"
#include "updates/content_chunk.hpp"
#include "updates/content_manifest.hpp"
#include "updates/content_path.hpp"

namespace {

using launcher::updates::ChunkRef;
using launcher::updates::content_path_problem;
using launcher::updates::content_paths_problem;
using launcher::updates::ContentFile;
using launcher::updates::Manifest;
using launcher::updates::read_manifest;
using launcher::updates::write_manifest;

// The paths of one case are judged together, as the file list of one manifest would be. Several
// cases hold paths that are fine alone and clash with each other.
struct PathCase {
  const char* name;
  std::vector<std::string> paths;
  bool accepted;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the struct
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const PathCase& c) {
  return out << c.name;
}

// Two paths clash when they are equal after Unicode case folding and normalisation: é as C3 A9 and
// as e followed by CC 81 is one name, while é and e stay two. A path also clashes when another one
// uses it as a folder. A part of 256 bytes is too long; PathTooLong has six parts of 200, allowed
// one by one, but 1205 bytes in all. Some literals are split because a hex escape swallows any hex
// digit that follows it.
const PathCase PATH_CASES[] = {
    {"Plain", {"game.pak", "data/levels/one.bin", "Data2/x"}, true},
    {"DotsInsideNames", {"a..b", ".hidden", "x/...", "v1.2/readme."}, true},
    {"Unicode",
     {"donn\xc3\xa9"
      "es/carte.bin"},
     true},
    {"Absolute", {"/etc/passwd"}, false},
    {"ParentPart", {"data/../../x"}, false},
    {"ParentAlone", {".."}, false},
    {"DotPart", {"data/./x"}, false},
    {"EmptyPart", {"data//x"}, false},
    {"TrailingSlash", {"data/"}, false},
    {"Empty", {""}, false},
    {"ControlCharacter", {"data/a\nb"}, false},
    {"Delete", {"data/a\x7f"}, false},
    {"Nul", {std::string("a\0b", 3)}, false},
    {"Backslash", {"data\\x"}, false},
    {"Duplicate", {"a/b", "a/b"}, false},
    {"CaseOnly", {"Data/Map.bin", "data/map.bin"}, false},
    {"OtherLettersWithMarks", {"\xc3\xa9.pak", "e.pak", "\xc3\xa4/x", "a/x"}, true},
    {"FourByteCharacter", {"\xf0\x9f\x8e\xae.pak"}, true},
    {"NonAsciiCaseOnly", {"\xc3\x84.pak", "\xc3\xa4.pak"}, false},  // Ä, ä
    {"CyrillicCaseOnly",
     {"\xd0\xa4\xd0\xb0\xd0\xb9\xd0\xbb", "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb"},
     false},
    {"FinalSigma", {"\xcf\x82", "\xcf\x83"}, false},  // ς, σ
    {"PrecomposedAndDecomposed", {"caf\xc3\xa9", "cafe\xcc\x81"}, false},
    {"DecomposedCapital", {"CAFE\xcc\x81", "caf\xc3\xa9"}, false},
    {"MarksInEitherOrder", {"e\xcc\xa3\xcc\x81", "e\xcc\x81\xcc\xa3"}, false},
    {"PrecomposedWithAnotherMark", {"\xe1\xba\xb9\xcc\x81", "\xc3\xa9\xcc\xa3"}, false},
    {"KelvinSign", {"\xe2\x84\xaa.bin", "k.bin"}, false},
    {"FullFolding",
     {"stra\xc3\x9f"
      "e",
      "STRASSE"},
     false},
    {"CapitalSharpS", {"\xe1\xba\x9e", "\xc3\x9f"}, false},  // ẞ, ß
    {"HangulSyllableAndJamo", {"\xed\x95\x9c", "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab"}, false},
    {"IgnorableJoiner",
     {"a\xe2\x80\x8d"
      "b",
      "ab"},
     false},
    {"FileIsAlsoFolderInOtherSpelling", {"\xc3\x84", "a\xcc\x88/b"}, false},
    {"NotUtf8", {"\xff.pak"}, false},
    {"StrayContinuationByte", {"a\x80"}, false},
    {"TruncatedSequence", {"a\xc3"}, false},
    {"OverlongSlash",
     {"a\xc0\xaf"
      "b"},
     false},
    {"OverlongThreeBytes", {"\xe0\x80\xaf"}, false},
    {"Surrogate", {"\xed\xa0\x80"}, false},
    {"AboveUnicode", {"\xf4\x90\x80\x80"}, false},
    {"C1Control",
     {"a\xc2\x85"
      "b"},
     false},
    {"FileIsAlsoFolder", {"a", "a/b"}, false},
    {"FileIsAlsoFolderInOtherCase", {"A/b", "a"}, false},
    {"PartTooLong", {std::string(256, 'x')}, false},
    {"PathTooLong",
     {std::string(200, 'x') + "/" + std::string(200, 'x') + "/" + std::string(200, 'x') + "/" +
      std::string(200, 'x') + "/" + std::string(200, 'x') + "/" + std::string(200, 'x')},
     false},
};

class ContentPathCase : public testing::TestWithParam<PathCase> {};

TEST_P(ContentPathCase, AcceptsOrRefuses) {
  // Both functions report a problem, hence the negation. The first looks at the list as a whole
  // and the second at one path, and a case counts as accepted when neither objects. The test does
  // not say which of the two refused.
  bool accepted = !content_paths_problem(GetParam().paths);
  for (const auto& path : GetParam().paths) accepted = accepted && !content_path_problem(path);
  EXPECT_EQ(accepted, GetParam().accepted);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Paths, ContentPathCase, testing::ValuesIn(PATH_CASES),
                         [](const auto& test) { return std::string(test.param.name); });

// Fills the whole id with one byte, which keeps ids distinct without hashing. That is enough here,
// as read_manifest is given no chunk bytes to compare with an id.
ChunkRef chunk(std::uint8_t tag, std::uint32_t size, std::uint32_t stored) {
  ChunkRef ref;
  ref.id.fill(tag);
  ref.size = size;
  ref.stored = stored;
  return ref;
}

// A valid manifest for the tests to edit. A file names its chunks by first index and count:
// data/a.pak takes chunks 1 and 2, and 100 + 200 gives its 300 bytes. The empty file takes none
// and its index, 3, is one past the last chunk. The paths are in order and the sizes add up: 10 +
// 300 + 0 = 310. A change to one of these numbers needs the others changed with it.
Manifest sample() {
  Manifest m;
  m.files = {
      {.path = "bin/run", .size = 10, .executable = true, .first_chunk = 0, .chunk_count = 1},
      {.path = "data/a.pak", .size = 300, .executable = false, .first_chunk = 1, .chunk_count = 2},
      {.path = "empty", .size = 0, .executable = false, .first_chunk = 3, .chunk_count = 0},
  };
  m.chunks = {chunk(1, 10, 10), chunk(2, 100, 40), chunk(3, 200, 200)};
  m.total_size = 310;
  return m;
}

TEST(Manifest, ReadsBackWhatWasWritten) {
  const auto bytes = write_manifest(sample());
  const auto read = read_manifest(bytes);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, sample());
  // Compression is not a flag of its own but follows from the sizes: 40 stored for 100 is
  // compressed, 200 for 200 is raw.
  EXPECT_TRUE(read->chunks[1].compressed());
  EXPECT_FALSE(read->chunks[2].compressed());
}

TEST(Manifest, RefusesWhatBreaksItsRules) {
  // The edits sit right beside the limits: 1 << 22 is 4194304 bytes, so one more is too many, and
  // a stored size may equal the chunk size of 100 but not reach 101.
  const std::vector<std::pair<const char*, std::function<void(Manifest&)>>> edits = {
      {"chunk above 4 MiB", [](Manifest& m) { m.chunks[2].size = (1u << 22) + 1; }},
      {"chunk of 0 bytes", [](Manifest& m) { m.chunks[2].size = 0; }},
      {"stored above size", [](Manifest& m) { m.chunks[1].stored = 101; }},
      {"stored 0", [](Manifest& m) { m.chunks[1].stored = 0; }},
      {"file size off", [](Manifest& m) { m.files[1].size = 301; }},
      {"total off", [](Manifest& m) { m.total_size = 311; }},
      {"out of order", [](Manifest& m) { std::swap(m.files[0].path, m.files[1].path); }},
      {"bad path", [](Manifest& m) { m.files[2].path = "../empty"; }},
      {"case twin", [](Manifest& m) { m.files[2].path = "data/A.pak"; }},
  };
  for (const auto& [name, edit] : edits) {
    // A fresh sample for each edit, so that a refusal cannot come from an earlier one. The broken
    // manifest still goes through write_manifest, which leaves the refusal to the reader.
    Manifest m = sample();
    edit(m);
    EXPECT_FALSE(read_manifest(write_manifest(m)).has_value()) << name;
  }
  auto bytes = write_manifest(sample());
  bytes.push_back(0);
  EXPECT_FALSE(read_manifest(bytes).has_value()) << "trailing byte";
  // One of the two bytes is the one just added, so the result is one byte short of a full
  // manifest.
  bytes.resize(bytes.size() - 2);
  EXPECT_FALSE(read_manifest(bytes).has_value()) << "truncated";
  // A header that claims a million files in a few bytes is refused before anything is reserved.
  bytes = write_manifest(sample());
  // The file count is little-endian and its low bytes start at offset 8: 40 42 0f reads as
  // 0x0f4240, exactly 1000000. That is within the limit, so the refusal has to come from the
  // missing bytes. With 0x10 in the third byte the count is 1065536, which is over the limit.
  bytes[8] = 0x40;
  bytes[9] = 0x42;
  bytes[10] = 0x0f;
  EXPECT_FALSE(read_manifest(bytes).has_value()) << "counts beyond the bytes";
  bytes[10] = 0x10;  // above 1,000,000
  EXPECT_FALSE(read_manifest(bytes).has_value()) << "too many files";
}

}  // namespace

namespace {

using launcher::updates::ChunkDecoder;

// Unlike chunk() above, this puts the real SHA-256 in the id, because the decoder compares its
// output with it. The stored size is passed in, since it is the length of the packed object and
// not of these bytes.
ChunkRef named(std::string_view bytes, std::uint32_t stored) {
  ChunkRef ref;
  quillmere::Sha256 hash;
  hash.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  hash.finish(ref.id);
  ref.size = static_cast<std::uint32_t>(bytes.size());
  ref.stored = stored;
  return ref;
}

std::vector<std::uint8_t> frame(std::string_view bytes, bool declare_size = true) {
  // The bound is the worst case for this input, so the output always has room; the vector is then
  // cut to the length that was really used.
  std::vector<std::uint8_t> out(ZSTD_compressBound(bytes.size()));
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // The content size in the frame header is optional in the format. Turning it off gives a frame
  // that is valid but does not say how long its content is.
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, declare_size ? 1 : 0);
  out.resize(ZSTD_compress2(context, out.data(), out.size(), bytes.data(), bytes.size()));
  ZSTD_freeCCtx(context);
  return out;
}

TEST(ChunkDecoder, TakesOnlyTheChunkItsNameAndManifestDescribe) {
  const std::string text(100000, 'q');
  // 100000 equal bytes shrink to a small frame, so the stored size is below the chunk size and the
  // object is taken as compressed.
  const auto packed = frame(text);
  const auto ref = named(text, static_cast<std::uint32_t>(packed.size()));
  ChunkDecoder decoder;
  std::vector<std::uint8_t> out(text.size());
  EXPECT_TRUE(decoder.decode(ref, packed, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), text);

  // Raw: the bytes as they are, checked by their digest.
  const auto raw = named("raw bytes", 9);
  std::vector<std::uint8_t> raw_out(9);
  const std::string raw_text = "raw bytes";
  EXPECT_TRUE(decoder.decode(raw, quillmere::test::bytes(raw_text), raw_out));
  // Same length with the last letter changed, so nothing but the digest tells it from the right
  // object.
  EXPECT_FALSE(decoder.decode(raw, quillmere::test::bytes(std::string("raw bytez")), raw_out));

  // A frame cut short, one with bytes after it, one declaring more or nothing, one of other
  // bytes under this name.
  auto cut = packed;
  cut.pop_back();
  // The stored size follows the new length here and in the cases below. A plain mismatch between
  // reference and object can then not be the reason for the refusal.
  auto cut_ref = ref;
  cut_ref.stored = static_cast<std::uint32_t>(cut.size());
  EXPECT_FALSE(decoder.decode(cut_ref, cut, out));
  auto trailing = packed;
  trailing.push_back(0);
  auto trailing_ref = ref;
  trailing_ref.stored = static_cast<std::uint32_t>(trailing.size());
  EXPECT_FALSE(decoder.decode(trailing_ref, trailing, out));
  // The frame declares 100001 bytes where the manifest says 100000, which is also all the room
  // there is in the output buffer.
  const auto larger = frame(text + "q");
  auto larger_ref = ref;
  larger_ref.stored = static_cast<std::uint32_t>(larger.size());
  EXPECT_FALSE(decoder.decode(larger_ref, larger, out)) << "declares more than the manifest";
  // The content is right, yet with no declared size there is nothing to hold against the manifest
  // before decoding.
  const auto undeclared = frame(text, false);
  auto undeclared_ref = ref;
  undeclared_ref.stored = static_cast<std::uint32_t>(undeclared.size());
  EXPECT_FALSE(decoder.decode(undeclared_ref, undeclared, out));
  // A sound frame of the right length, so this one gets as far as the digest.
  const auto other = frame(std::string(100000, 'r'));
  auto other_ref = ref;
  other_ref.stored = static_cast<std::uint32_t>(other.size());
  EXPECT_FALSE(decoder.decode(other_ref, other, out)) << "bytes that are not the name's";
}

}  // namespace
