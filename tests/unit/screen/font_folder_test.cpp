// Where the screens' two typefaces are looked for, by platform: the macOS supplemental font
// folder on every macOS platform, none on the Linux platforms (the built-in font draws there).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "constants.hpp"
#include "screen/art.hpp"

namespace {

using launcher::screen::system_font_folder;

struct FolderCase {
  const char* platform;
  std::optional<std::filesystem::path> folder;
};

class SystemFontFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(SystemFontFolder, IsTheSupplementalFolderOnMacOsOnly) {
  EXPECT_EQ(system_font_folder(GetParam().platform), GetParam().folder);
}

const std::filesystem::path SUPPLEMENTAL = "/System/Library/Fonts/Supplemental";

INSTANTIATE_TEST_SUITE_P(Platforms, SystemFontFolder,
                         testing::Values(FolderCase{"macos-arm64", SUPPLEMENTAL},
                                         FolderCase{"macos-x86_64", SUPPLEMENTAL},
                                         FolderCase{"linux-x86_64", std::nullopt},
                                         FolderCase{"linux-arm64", std::nullopt},
                                         FolderCase{"", std::nullopt},
                                         FolderCase{"macos", std::nullopt}));

// The build's own platform decides for Art::load: the default build is the macOS one.
TEST(SystemFontFolder, OfTheDefaultBuildIsTheSupplementalFolder) {
  if (launcher::updates::PLATFORM != "macos-arm64") GTEST_SKIP() << "a build for another platform";
  EXPECT_EQ(system_font_folder(launcher::updates::PLATFORM), SUPPLEMENTAL);
}

}  // namespace
