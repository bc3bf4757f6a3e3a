// The macOS preallocate and full_sync (system_macos.cpp) on real files, with Darwin's
// F_PREALLOCATE and F_FULLFSYNC answered by the scripted volume: what they ask the volume for,
// and what they make of each answer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"
#include "system_fake.hpp"
#include "updates/system.hpp"

namespace {

using apple_fake::Preallocation;

// Runs preallocate and full_sync on real temporary files while a fake volume answers the two
// Darwin controls. A table row prepares the file, scripts the volume, then states the return code,
// the resulting length and the exact requests in order. The script and the request log are global
// state, so they are reset between cases, and the script must be set before the call under test.
constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
// The first attempt wants one contiguous run and the whole length. The retry drops
// F_ALLOCATECONTIG but keeps F_ALLOCATEALL, so a partial grant is not accepted there either.
constexpr unsigned int CONTIG_ALL = F_ALLOCATECONTIG | F_ALLOCATEALL;

// F_PEOFPOSMODE with offset 0 counts from the physical end of the file, so length is what gets
// added, not the final size.
Preallocation request(unsigned int flags, std::uint64_t length, int error = 0) {
  return {flags, F_PEOFPOSMODE, 0, static_cast<off_t>(length), error};
}

struct Case {
  const char* name;
  std::uint64_t held;  // bytes the file already holds on the disk (an earlier try)
  std::uint64_t size;
  std::optional<std::uint64_t> free;
  // Passed on only when free is set, since the two go to the volume in one call.
  std::optional<std::uint64_t> contiguous;
  int failure;  // every F_PREALLOCATE fails so
  // The returned value itself: 0 or an errno code.
  int result;
  std::vector<Preallocation> requests;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.name;
}

// With 8 MiB wanted, 64 MiB free and a longest run of 2 MiB, the first request gets ENOSPC and the
// second succeeds. ENOSPC and EDQUOT come back to the caller, while ENOTSUP on both requests
// counts as success with the length alone. A file holding 3 of 8 MiB asks for 5, which fits in 6
// free where 8 would not.
const Case CASES[] = {
    {"OneContiguousRun",
     0,
     8 * MIB,
     std::nullopt,
     std::nullopt,
     0,
     0,
     {request(CONTIG_ALL, 8 * MIB)}},
    {"NoRunLongEnoughTakesAnyBlocks",
     0,
     8 * MIB,
     64 * MIB,
     2 * MIB,
     0,
     0,
     {request(CONTIG_ALL, 8 * MIB, ENOSPC), request(F_ALLOCATEALL, 8 * MIB)}},
    {"DiskTooSmallIsNoSpace",
     0,
     8 * MIB,
     4 * MIB,
     std::nullopt,
     0,
     ENOSPC,
     {request(CONTIG_ALL, 8 * MIB, ENOSPC), request(F_ALLOCATEALL, 8 * MIB, ENOSPC)}},
    {"OverQuotaIsNoSpace",
     0,
     8 * MIB,
     std::nullopt,
     std::nullopt,
     EDQUOT,
     EDQUOT,
     {request(CONTIG_ALL, 8 * MIB, EDQUOT), request(F_ALLOCATEALL, 8 * MIB, EDQUOT)}},
    {"FileSystemWithoutPreallocationGetsTheLength",
     0,
     8 * MIB,
     std::nullopt,
     std::nullopt,
     ENOTSUP,
     0,
     {request(CONTIG_ALL, 8 * MIB, ENOTSUP), request(F_ALLOCATEALL, 8 * MIB, ENOTSUP)}},
    {"ResumedFileAsksOnlyForWhatItLacks",
     3 * MIB,
     8 * MIB,
     6 * MIB,
     std::nullopt,
     0,
     0,
     {request(CONTIG_ALL, 5 * MIB)}},
    {"ResumedFileHoldingItAllAsksNothing", 8 * MIB, 8 * MIB, 0, std::nullopt, 0, 0, {}},
    {"EmptyFileAsksNothing", 0, 0, 0, std::nullopt, 0, 0, {}},
};

class MacPreallocate : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override { apple_fake::reset_volume(); }
  void TearDown() override { apple_fake::reset_volume(); }
  quillmere::test::TempFolder folder_{"macos-preallocate"};
};

TEST_P(MacPreallocate, ClaimsTheSpaceOrSaysWhy) {
  const Case& c = GetParam();
  const std::string path = (folder_ / "file.pak").string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // posix_fallocate gives the file real blocks, not a sparse length, so they count as held. It
  // refuses a length of 0, hence the guard.
  if (c.held > 0) {
    ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(c.held)), 0);
  }
  if (c.free) apple_fake::set_free_space(*c.free, c.contiguous);
  if (c.failure != 0) apple_fake::fail_preallocate(c.failure);

  EXPECT_EQ(launcher::updates::native::preallocate(fd, c.size), c.result);
  EXPECT_EQ(apple_fake::preallocations(), c.requests);
  struct stat info {};
  ASSERT_EQ(::fstat(fd, &info), 0);
  if (c.result == 0) {
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), c.size) << "the file has its length";
    if (c.failure == 0) {
      // st_blocks counts 512-byte units, so 8 MiB needs at least 16384. Rows with a scripted
      // failure skip this, as ENOTSUP promises no blocks.
      EXPECT_GE(static_cast<std::uint64_t>(info.st_blocks) * 512, c.size) << "and its space";
    }
  } else {
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), c.held) << "a failure leaves the length";
  }
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Volumes, MacPreallocate, testing::ValuesIn(CASES),
                         [](const auto& test) { return std::string(test.param.name); });

// full_sync: F_FULLFSYNC where the file system takes it; where it refuses, fsync, whose own
// failure is then the answer.
TEST(MacFullSync, FallsBackToFsyncWhereTheFlushIsRefused) {
  struct SyncCase {
    const char* name;
    bool pipe;    // fsync fails on a pipe (EINVAL), a failure other than the refusal
    int refusal;  // F_FULLFSYNC fails so (0: it is accepted)
    int result;
    int error;
  };
  const SyncCase cases[] = {
      {"flushed through the drive", false, 0, 0, 0},
      {"refused, so fsynced", false, ENOTSUP, 0, 0},
      {"refused, and fsync fails too", true, ENOTSUP, -1, EINVAL},
  };
  const quillmere::test::TempFolder folder{"macos-full-sync"};
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    apple_fake::reset_volume();
    apple_fake::fail_full_fsync(c.refusal);
    int ends[2] = {-1, -1};
    int fd = -1;
    if (c.pipe) {
      ASSERT_EQ(::pipe(ends), 0);
      fd = ends[1];
    } else {
      fd = ::open((folder / "journal").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, "record\n", 7), 7);
    }
    errno = 0;
    const int result = launcher::updates::native::full_sync(fd);
    // Saved at once, because the checks that follow may change errno.
    const int error = errno;
    EXPECT_EQ(result, c.result);
    if (c.result != 0) {
      EXPECT_EQ(error, c.error);
    }
    ::close(fd);
    if (c.pipe) ::close(ends[0]);
  }
  apple_fake::reset_volume();
}

}  // namespace
