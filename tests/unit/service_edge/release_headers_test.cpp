/*
 * Checks how a file name becomes an ETag and a Cache-Control value, and how that tag is then
 * compared with the If-None-Match and If-Range request headers. If-None-Match takes a list and
 * compares weakly, while If-Range takes one tag and compares strongly. An empty tag, which the
 * feed gets, matches neither.
 */
#include "http/release_headers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string DIGEST(64, 'a');
const std::string TAG = "\"" + DIGEST + "\"";

TEST(CacheHeaders, ArtifactsAreImmutableAndTheFeedIsAskedForEveryTime) {
  // The tag is the name without .bin, put in quotes. The max-age of 31536000 seconds is 365 days.
  const auto artifact = service::cache_headers(DIGEST + ".bin");
  EXPECT_EQ(artifact.etag, TAG);
  EXPECT_EQ(artifact.cache_control, "private, max-age=31536000, immutable");
  const auto feed = service::cache_headers("macos-arm64.json");
  EXPECT_EQ(feed.etag, "");
  EXPECT_EQ(feed.cache_control, "no-cache");
}

TEST(CacheHeaders, IfNoneMatch) {
  struct Case {
    std::string header;
    bool unchanged;
  };
  const Case cases[] = {
      {TAG, true},
      {"*", true},
      {" * ", true},
      {"W/" + TAG, true},  // the weak comparison
      {"\"other\", " + TAG, true},
      {"\"other\"," + TAG + " ,\"third\"", true},
      {"", false},
      {"\"other\"", false},
      {DIGEST, false},  // unquoted is no entity tag
      {"\"" + DIGEST.substr(1) + "\"", false},
      {"\"" + std::string(64, 'A') + "\"", false},  // tags compare byte for byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service::none_match(c.header, TAG), c.unchanged) << c.header;
  }
  EXPECT_FALSE(service::none_match("*", "")) << "the feed never answers 304";
}

TEST(CacheHeaders, IfRangeAppliesOnlyToOurStrongTag) {
  EXPECT_TRUE(service::range_applies(TAG, TAG));
  // The same weak tag passes If-None-Match above, but parts of a file may be joined only when the
  // bytes are identical.
  EXPECT_FALSE(service::range_applies("W/" + TAG, TAG));
  EXPECT_FALSE(service::range_applies("Sat, 01 Jan 2000 00:00:00 GMT", TAG));
  EXPECT_FALSE(service::range_applies("\"other\"", TAG));
  EXPECT_FALSE(service::range_applies(TAG, ""));
}

}  // namespace
