// The launcher build number read from an executable's bytes, however the file is cut into blocks.
#include <gtest/gtest.h>

#include <string>

#include "release/build_marker.hpp"

namespace {

using release::BuildMarkerScan;

// Feeds the file to one scanner in pieces of `block` bytes, which must not be 0 or the loop would
// not advance. The result tells three outcomes apart: an error, no marker (an empty optional) and
// a build number.
std::expected<std::optional<std::uint64_t>, std::string> scan(const std::string& file,
                                                              std::size_t block) {
  BuildMarkerScan marker;
  for (std::size_t at = 0; at < file.size(); at += block) {
    const std::string piece = file.substr(at, block);
    marker.add({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
  }
  return marker.build();
}

// The closing NUL is part of the marker and is added as a character, since a string made from a
// literal stops at the first NUL.
const std::string MARKER = std::string("QUILLMERE-LAUNCHER-BUILD=17") + '\0';

TEST(BuildMarker, FoundWhereverTheBlocksCutIt) {
  const std::string file = std::string(100, 'x') + MARKER + std::string(100, 'y');
  for (std::size_t block = 1; block <= file.size(); ++block) {
    EXPECT_EQ(scan(file, block).value(), std::optional<std::uint64_t>(17)) << "block " << block;
  }
  // At the very end of the file, too.
  EXPECT_EQ(scan("abc" + MARKER, 5).value(), std::optional<std::uint64_t>(17));
}

TEST(BuildMarker, WhatIsNoMarker) {
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"no marker", std::string(300, 'z')},
      {"no NUL after the digits", "QUILLMERE-LAUNCHER-BUILD=17"},
      {"no digits", std::string("QUILLMERE-LAUNCHER-BUILD=") + '\0'},
      {"a leading zero", std::string("QUILLMERE-LAUNCHER-BUILD=017") + '\0'},
      {"above 2^64 - 1", std::string("QUILLMERE-LAUNCHER-BUILD=18446744073709551616") + '\0'},
      {"other text after the digits", std::string("QUILLMERE-LAUNCHER-BUILD=17x") + '\0'},
  };
  // None of these is an error: the scan succeeds and finds no build.
  for (const auto& c : cases) {
    EXPECT_EQ(scan(c.file, 7).value(), std::optional<std::uint64_t>()) << c.name;
  }
}

TEST(BuildMarker, TwoDifferentBuildsAreRefused) {
  const std::string two = MARKER + "....." + std::string("QUILLMERE-LAUNCHER-BUILD=18") + '\0';
  EXPECT_FALSE(scan(two, 4).has_value());
  // The same build twice is no conflict, so the marker may occur more than once.
  EXPECT_EQ(scan(MARKER + "....." + MARKER, 4).value(), std::optional<std::uint64_t>(17));
}

}  // namespace
