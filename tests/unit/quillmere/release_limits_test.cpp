// Platform names become file names in the releases folder and the install root, so the rule must
// take the shipped platforms and nothing that could name another file.
#include <gtest/gtest.h>

#include <string>

#include "quillmere/release_limits.hpp"

namespace {

TEST(PlatformName, TakesTheShippedPlatformsAndNoOtherFileName) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"macos-arm64", true},
      {"linux-x86_64", true},
      {"linux-arm64", true},
      {std::string(64, 'a'), true},
      {"", false},
      {std::string(65, 'a'), false},
      {"-macos", false},
      {"macos-", false},
      {"_linux", false},
      {"../macos-arm64", false},
      {"macos/arm64", false},
      {"Macos-arm64", false},
      {"macos.arm64", false},
      {"macos arm64", false},
      {std::string("mac\0os", 6), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quillmere::platform_name_ok(c.name), c.ok) << '"' << c.name << '"';
  }
}

}  // namespace
