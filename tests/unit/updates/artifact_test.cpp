// sha, temporary_path, atomic_write and Artifact::intact on real files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quillmere/sha256.hpp"
#include "support/files.hpp"
#include "support/signing.hpp"
#include "support/temp_folder.hpp"
#include "updates/artifact.hpp"
#include "updates/feed.hpp"

namespace {

using launcher::updates::Artifact;
using launcher::updates::atomic_write;
using launcher::updates::sha;
using launcher::updates::temporary_path;
using quillmere::test::bytes;
using quillmere::test::read_file;
using quillmere::test::TempFolder;
using quillmere::test::write_file;

// The process id is part of the temporary name, so the expected paths have to be built at run
// time.
std::string pid_text() {
  return std::to_string(::getpid());
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so the
  // result compares directly with a value such as 0644.
  return info.st_mode & 07777;
}

// Sets the umask for one test and puts the old one back.
class Umask {
 public:
  // umask() returns the old mask while it sets the new one, so one call does both. The mask
  // belongs to the whole process, not to a thread.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(Sha, RendersTwoLowerCaseDigitsPerByte) {
  // 10 and 16 are the telling values: 10 must keep its leading zero as 0a, and 16 must come out as
  // 10, not 01.
  const std::uint8_t digest[] = {0, 171, 10, 255, 16};
  EXPECT_EQ(sha(digest), "00ab0aff10");
  EXPECT_EQ(sha({}), "");
}

TEST(Sha256, MatchesKnownDigestsInPieces) {
  // Feeding "ab" and then "c" must give the well-known digest of "abc", so the state has to carry
  // over from one update to the next.
  quillmere::Sha256 hash;
  ASSERT_TRUE(hash.update(bytes("ab")));
  ASSERT_TRUE(hash.update(bytes("c")));
  std::array<std::uint8_t, 32> digest{};
  ASSERT_TRUE(hash.finish(digest));
  EXPECT_EQ(sha(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(TemporaryPath, ReplacesTheExtensionOrAppendsOne) {
  EXPECT_EQ(temporary_path("/r/42.json"), std::filesystem::path("/r/42." + pid_text() + ".part"));
  // A bare digest has no extension to replace, so the suffix is appended. In a.b.json below, just
  // the last extension goes.
  EXPECT_EQ(temporary_path("/r/" + std::string(64, 'a')),
            std::filesystem::path("/r/" + std::string(64, 'a') + "." + pid_text() + ".part"));
  EXPECT_EQ(temporary_path("/r/a.b.json"), std::filesystem::path("/r/a.b." + pid_text() + ".part"));
}

TEST(AtomicWrite, WritesANewFileWithTheUsualMode) {
  TempFolder folder;
  // A data file is created with 0666 less the umask, so 022 gives the 0644 expected below.
  Umask mask(022);
  ASSERT_TRUE(atomic_write(folder / "42.json", bytes("feed"), launcher::updates::FileKind::Data));
  EXPECT_EQ(read_file(folder / "42.json"), "feed");
  EXPECT_EQ(mode_of(folder / "42.json"), 0644u);
  // A count of one means the target is the sole entry and no temporary file stays beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(AtomicWrite, MarksExecutablesOwnerOnly) {
  TempFolder folder;
  // With an empty umask nothing is taken away, so the modes seen are the ones atomic_write asks
  // for: 0700 for an executable and 0666 for data.
  Umask mask(0);
  ASSERT_TRUE(
      atomic_write(folder / "game", bytes("#!/bin/sh\n"), launcher::updates::FileKind::Executable));
  EXPECT_EQ(mode_of(folder / "game"), 0700u);
  ASSERT_TRUE(atomic_write(folder / "plain", bytes("x"), launcher::updates::FileKind::Data));
  EXPECT_EQ(mode_of(folder / "plain"), 0666u);
}

TEST(AtomicWrite, ReplacesTheTargetAndWritesEmptyFiles) {
  TempFolder folder;
  // The old content is longer than the new, so a write over it in place without truncation would
  // leave a tail behind and show up here.
  write_file(folder / "42.json", "old content that is longer");
  ASSERT_TRUE(atomic_write(folder / "42.json", bytes("new"), launcher::updates::FileKind::Data));
  EXPECT_EQ(read_file(folder / "42.json"), "new");
  ASSERT_TRUE(atomic_write(folder / "42.json", {}, launcher::updates::FileKind::Data));
  EXPECT_EQ(read_file(folder / "42.json"), "");
  EXPECT_FALSE(std::filesystem::exists(temporary_path(folder / "42.json")));
}

TEST(AtomicWrite, LeavesAnExistingTemporaryFileAlone) {
  TempFolder folder;
  write_file(folder / "42.json", "old");
  // This test runs in the same process, so this is exactly the name atomic_write will want. It has
  // to fail with file_exists, and its cleanup may not remove a temporary file that it did not
  // create itself.
  write_file(temporary_path(folder / "42.json"), "someone else's");
  const auto written =
      atomic_write(folder / "42.json", bytes("new"), launcher::updates::FileKind::Data);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::errc::file_exists);
  EXPECT_EQ(read_file(temporary_path(folder / "42.json")), "someone else's");
  EXPECT_EQ(read_file(folder / "42.json"), "old");
}

TEST(AtomicWrite, RemovesItsTemporaryFileWhenTheRenameFails) {
  // A non-empty folder under the target name cannot be replaced by a file.
  TempFolder folder;
  std::filesystem::create_directory(folder / "target");
  write_file(folder / "target" / "inside", "kept");
  // The bytes can be written here and the step onto the target is what fails, so cleanup is needed
  // at the very end too.
  EXPECT_FALSE(
      atomic_write(folder / "target", bytes("new"), launcher::updates::FileKind::Executable));
  EXPECT_FALSE(std::filesystem::exists(temporary_path(folder / "target")));
  EXPECT_EQ(read_file(folder / "target" / "inside"), "kept");
}

TEST(AtomicWrite, RemovesItsTemporaryFileWhenAWriteFails) {
  // A file size limit makes write() fail with EFBIG part way through.
  TempFolder folder;
  write_file(folder / "artifact", "old");
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Passing the limit raises SIGXFSZ, whose default action ends the process. With the signal
  // ignored, write() returns the error instead.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Just the soft limit is lowered, because an unprivileged process could not raise a lowered hard
  // limit again. Of the 10000 bytes below, 4096 fit, so the failure comes after some data has been
  // written.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string big(10000, 'x');
  const auto written =
      atomic_write(folder / "artifact", bytes(big), launcher::updates::FileKind::Data);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  // The limit and the handler are put back before the first assertion on the result. A failed
  // ASSERT returns from the test at once and would leave both in force for later tests in this
  // process.
  ASSERT_FALSE(written);
  EXPECT_FALSE(std::filesystem::exists(temporary_path(folder / "artifact")));
  EXPECT_EQ(read_file(folder / "artifact"), "old");
}

TEST(AtomicWrite, FailsInAMissingFolder) {
  TempFolder folder;
  // A missing parent folder counts as a failure; the caller has to create it first.
  EXPECT_FALSE(
      atomic_write(folder / "missing" / "42.json", bytes("x"), launcher::updates::FileKind::Data));
}

// Gives each test a folder with a good file and the record that describes it. A test then changes
// either the file or the record and leaves the other right, so a refusal has one cause.
class Intact : public testing::Test {
 protected:
  void SetUp() override {
    content.resize(300000);
    // The cast keeps the value modulo 256. As 7 is odd, the pattern runs through all 256 byte
    // values before it repeats.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 3);
    quillmere::Sha256 hash;
    hash.update(bytes(content));
    std::array<std::uint8_t, 32> digest{};
    hash.finish(digest);
    artifact = {sha(digest), content.size()};
    write_file(folder / "good", content);
  }

  TempFolder folder;
  std::string content;
  Artifact artifact;
};

TEST_F(Intact, TrueForTheRightBytes) {
  EXPECT_TRUE(launcher::updates::intact(artifact, folder / "good"));
  // Links are followed: what counts is the content behind the link, and a dangling link is treated
  // like a missing file in the next test.
  std::filesystem::create_symlink(folder / "good", folder / "link");
  EXPECT_TRUE(launcher::updates::intact(artifact, folder / "link"));
}

TEST_F(Intact, FalseForMissingShortLongOrAlteredFiles) {
  EXPECT_FALSE(launcher::updates::intact(artifact, folder / "missing"));
  // One byte less and one byte more both give the wrong size.
  write_file(folder / "short", content.substr(0, content.size() - 1));
  EXPECT_FALSE(launcher::updates::intact(artifact, folder / "short"));
  write_file(folder / "long", content + "x");
  EXPECT_FALSE(launcher::updates::intact(artifact, folder / "long"));
  std::string altered = content;
  // Flipping one bit in the middle keeps the size, so the digest alone can reveal the change.
  altered[altered.size() / 2] ^= 1;
  write_file(folder / "altered", altered);
  EXPECT_FALSE(launcher::updates::intact(artifact, folder / "altered"));
  std::filesystem::create_symlink(folder / "missing", folder / "dangling");
  EXPECT_FALSE(launcher::updates::intact(artifact, folder / "dangling"));
  EXPECT_FALSE(launcher::updates::intact(artifact, folder.path()));
}

TEST_F(Intact, ComparesTheDigestTextAsItIs) {
  Artifact upper = artifact;
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Guards the test itself: a digest made of decimal digits alone would not change in upper case,
  // and the check below would then prove nothing.
  ASSERT_NE(upper.sha256, artifact.sha256);
  EXPECT_FALSE(launcher::updates::intact(upper, folder / "good"));
}

TEST_F(Intact, FalseForAnUnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  // Deleting a file needs rights on its folder and not on the file, so the mode need not be put
  // back for the folder to be removed.
  ASSERT_EQ(::chmod((folder / "good").c_str(), 0), 0);
  EXPECT_FALSE(launcher::updates::intact(artifact, folder / "good"));
}

}  // namespace
