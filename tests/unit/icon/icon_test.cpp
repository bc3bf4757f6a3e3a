// window_icon decides by the bundle's icon file beside the executable; outside a bundle it hands
// out the three stored images unchanged.
#include "quillmere/icon.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace quillmere::detail {
extern const std::span<const std::uint8_t> icon_rgba;
}

namespace {

namespace fs = std::filesystem;
using quillmere::Icon;
using quillmere::window_icon;
namespace detail = quillmere::detail;

class WindowIcon : public ::testing::Test {
 protected:
  // Creates a file (and its folders) at root/relative and returns its path.
  fs::path file(const fs::path& relative, std::string_view content = "x") {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  quillmere::test::TempFolder root_{"icon-test"};
};

TEST_F(WindowIcon, CompleteBundleKeepsTheBundleIcon) {
  const fs::path exe = file("Quillmere.app/Contents/MacOS/launcher");
  file("Quillmere.app/Contents/Resources/Quillmere.icns", "icns");
  EXPECT_FALSE(window_icon(exe).has_value());
}

TEST_F(WindowIcon, BareExecutableGetsTheStoredImages) {
  const fs::path exe = file("build/bin/launcher");
  const std::optional<Icon> icon = window_icon(exe);
  ASSERT_TRUE(icon.has_value());
  // The copy is exact and in order: small, medium, big.
  std::vector<std::uint8_t> copied(icon->small.begin(), icon->small.end());
  copied.insert(copied.end(), icon->medium.begin(), icon->medium.end());
  copied.insert(copied.end(), icon->big.begin(), icon->big.end());
  EXPECT_EQ(copied.size(), 21504u);
  EXPECT_TRUE(
      std::equal(copied.begin(), copied.end(), detail::icon_rgba.begin(), detail::icon_rgba.end()));
}

TEST_F(WindowIcon, ResourcesWithoutTheIconFileGetTheStoredImages) {
  const fs::path exe = file("Quillmere.app/Contents/MacOS/launcher");
  file("Quillmere.app/Contents/Resources/Other.icns");
  EXPECT_TRUE(window_icon(exe).has_value());
}

TEST_F(WindowIcon, FolderNamedLikeTheIconFileIsNoIcon) {
  const fs::path exe = file("Quillmere.app/Contents/MacOS/launcher");
  fs::create_directories(root_ / "Quillmere.app/Contents/Resources/Quillmere.icns");
  EXPECT_TRUE(window_icon(exe).has_value());
}

TEST_F(WindowIcon, LinksAreFollowed) {
  const fs::path exe = file("Quillmere.app/Contents/MacOS/launcher");
  const fs::path icns = root_ / "Quillmere.app/Contents/Resources/Quillmere.icns";
  fs::create_directories(icns.parent_path());

  fs::create_symlink(file("elsewhere/real.icns"), icns);
  EXPECT_FALSE(window_icon(exe).has_value()) << "link to a regular file";

  fs::remove(icns);
  fs::create_symlink(root_ / "elsewhere/missing.icns", icns);
  EXPECT_TRUE(window_icon(exe).has_value()) << "dangling link";

  fs::remove(icns);
  fs::create_directory_symlink(root_ / "elsewhere", icns);
  EXPECT_TRUE(window_icon(exe).has_value()) << "link to a folder";
}

TEST_F(WindowIcon, ParentStepIsResolvedByTheFileSystem) {
  // MacOS is a link to a folder elsewhere: ".." leaves the real folder, whose sibling has no
  // Resources, so the bundle's icon beside the link does not count.
  file("Quillmere.app/Contents/Resources/Quillmere.icns");
  const fs::path real = file("elsewhere/bin/launcher");
  fs::create_directory_symlink(real.parent_path(), root_ / "Quillmere.app/Contents/MacOS");
  EXPECT_TRUE(window_icon(root_ / "Quillmere.app/Contents/MacOS/launcher").has_value());

  file("elsewhere/Resources/Quillmere.icns");
  EXPECT_FALSE(window_icon(root_ / "Quillmere.app/Contents/MacOS/launcher").has_value());
}

TEST_F(WindowIcon, PathWithoutParentGetsTheStoredImages) {
  EXPECT_TRUE(window_icon(fs::path("launcher")).has_value());
  EXPECT_TRUE(window_icon(fs::path()).has_value());
}

// Run as it is, this test program lies outside any bundle. The test below also runs a copy of it
// from inside a bundle, with QUILLMERE_TEST_IN_BUNDLE set, to see the running path is the one
// asked.
TEST(WindowIconRunning, FollowsTheRunningExecutable) {
  const bool in_bundle = std::getenv("QUILLMERE_TEST_IN_BUNDLE") != nullptr;
  EXPECT_EQ(window_icon().has_value(), !in_bundle);
}

TEST_F(WindowIcon, RunningCopyInsideABundleKeepsTheBundleIcon) {
  const fs::path exe = root_ / "Quillmere.app/Contents/MacOS/icon_unit_tests";
  fs::create_directories(exe.parent_path());
  fs::copy_file(fs::read_symlink("/proc/self/exe"), exe);
  file("Quillmere.app/Contents/Resources/Quillmere.icns");
  const std::string command = "QUILLMERE_TEST_IN_BUNDLE=1 '" + exe.string() +
                              "' --gtest_filter=WindowIconRunning.FollowsTheRunningExecutable"
                              " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(StoredIcon, ThreeImagesWithTransparentCornersAndAnOpaqueMiddle) {
  ASSERT_EQ(detail::icon_rgba.size(), 21504u);
  std::size_t offset = 0;
  for (const std::size_t n : {16u, 32u, 64u}) {
    const auto alpha = [&](std::size_t x, std::size_t y) {
      return detail::icon_rgba[offset + (y * n + x) * 4 + 3];
    };
    SCOPED_TRACE(n);
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(n - 1, 0), 0);
    EXPECT_EQ(alpha(0, n - 1), 0);
    EXPECT_EQ(alpha(n - 1, n - 1), 0);
    EXPECT_EQ(alpha(n / 2, n / 2), 255);
    EXPECT_EQ(alpha(n / 2, 0), 255) << "the tile reaches the edge mid-side";
    offset += n * n * 4;
  }
}

}  // namespace
