// The release tool's check of a version text against the room the ready screen gives it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "release/version_text.hpp"

namespace {

// The version line of the ready screen, measured as the launcher draws it.
TEST(ReleaseVersionText, FitsThePanelOrIsRefused) {
  const float room = release::version_line_room();
  std::string fits = "1";
  while (*release::version_line_width(fits + "0") <= room) fits += "0";
  EXPECT_EQ(release::version_problem(fits), std::nullopt);
  EXPECT_NE(release::version_problem(fits + "0"), std::nullopt);
  // Ordinary versions fit; a width grows with each character.
  for (const char* ok : {"0.1.6", "1.0.0-beta.12+build.3456", "2026.12.30"}) {
    EXPECT_EQ(release::version_problem(ok), std::nullopt) << ok;
  }
  EXPECT_LT(*release::version_line_width("1.0"), *release::version_line_width("1.0.1"));
}

}  // namespace
