// The shipped HAProxy and nginx configurations pass a feed name exactly when the platform name
// rule takes it, and an artifact name exactly when it is a lower-case SHA-256: the proxy and the
// web server must serve every feed the release tool can publish and nothing else.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "quillmere/release_limits.hpp"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text between `open` and the next `close` after it, for each place `open` occurs.
std::vector<std::string> between(const std::string& text, const std::string& open, char close) {
  std::vector<std::string> found;
  for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    const auto start = at + open.size();
    found.push_back(text.substr(start, text.find(close, start) - start));
  }
  return found;
}

// nginx's PCRE named groups in the ECMAScript form std::regex reads.
std::string plain_groups(std::string pattern) {
  for (auto at = pattern.find("(?<"); at != std::string::npos; at = pattern.find("(?<")) {
    pattern.erase(at + 1, pattern.find('>', at) - at);
  }
  return pattern;
}

struct Patterns {
  std::regex feed, artifact;
};

Patterns nginx_patterns() {
  const auto locations = between(read_file(QUILLMERE_NGINX_CONF), "location ~ \"", '"');
  Patterns found;
  int seen = 0;
  for (const std::string& pattern : locations) {
    if (pattern.ends_with("\\.json$")) found.feed = std::regex(plain_groups(pattern)), ++seen;
    if (pattern.ends_with("\\.bin$")) found.artifact = std::regex(plain_groups(pattern)), ++seen;
  }
  EXPECT_EQ(seen, 2) << "one feed and one artifact location";
  return found;
}

Patterns haproxy_patterns() {
  const auto patterns = between(read_file(QUILLMERE_HAPROXY_CFG), "path_reg '", '\'');
  Patterns found;
  int seen = 0;
  for (const std::string& pattern : patterns) {
    if (pattern.ends_with("\\.json$")) found.feed = std::regex(pattern), ++seen;
    if (pattern.ends_with("\\.bin$")) found.artifact = std::regex(pattern), ++seen;
  }
  EXPECT_EQ(seen, 2) << "one feed and one artifact pattern";
  return found;
}

// Every name of up to three characters over letters, digits and the characters that matter at a
// name's edges or in paths, and the long and odd ones.
std::vector<std::string> names() {
  const std::string alphabet = "az09_-.A/%";
  std::vector<std::string> all{"",
                               "macos-arm64",
                               "linux-x86_64",
                               "linux-arm64",
                               std::string(64, 'a'),
                               std::string(65, 'a'),
                               "a" + std::string(62, '_') + "z",
                               "a" + std::string(63, '-') + "z",
                               "..",
                               "%2e%2e/x",
                               "macos-arm64\n"};
  std::vector<std::string> shorter{""};
  for (int length = 1; length <= 3; ++length) {
    std::vector<std::string> longer;
    for (const std::string& stem : shorter) {
      for (const char c : alphabet) longer.push_back(stem + c);
    }
    all.insert(all.end(), longer.begin(), longer.end());
    shorter = std::move(longer);
  }
  return all;
}

bool digest_ok(const std::string& name) {
  return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(DeployPaths, FeedLocationsTakeExactlyThePlatformNames) {
  for (const auto& [what, patterns] :
       {std::pair{"nginx", nginx_patterns()}, std::pair{"haproxy", haproxy_patterns()}}) {
    for (const std::string& name : names()) {
      const std::string path = "/releases/" + name + ".json";
      EXPECT_EQ(std::regex_match(path, patterns.feed), quillmere::platform_name_ok(name))
          << what << ": " << path;
      EXPECT_FALSE(std::regex_match(path, patterns.artifact)) << what << ": " << path;
    }
  }
}

TEST(DeployPaths, ArtifactLocationsTakeExactlyLowerCaseDigests) {
  const std::string digest(64, 'f');
  const std::vector<std::string> cases{
      digest,
      std::string(63, '0'),
      std::string(65, '0'),
      std::string(63, 'a') + 'A',
      std::string(63, 'a') + 'g',
      "../" + digest,
      "%2e%2e/" + digest,
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"};
  for (const auto& [what, patterns] :
       {std::pair{"nginx", nginx_patterns()}, std::pair{"haproxy", haproxy_patterns()}}) {
    for (const std::string& name : cases) {
      const std::string path = "/releases/" + name + ".bin";
      EXPECT_EQ(std::regex_match(path, patterns.artifact), digest_ok(name)) << what << ": " << path;
      EXPECT_FALSE(std::regex_match(path, patterns.feed)) << what << ": " << path;
    }
  }
}

}  // namespace
