// The failure report as the launcher writes it and the service reads it: the strict reader's
// refusals, and the launcher's messages each named by a key the service knows.
#include <gtest/gtest.h>

#include <string>

#include "quillmere/failure_report.hpp"

namespace {

using quillmere::FailureReport;

// The report the other cases start from. Its values hold no comma, brace or escaped quote, which
// with() relies on to find where a value ends.
const FailureReport REPORT{.stage = "download",
                           .reason = "download_interrupted",
                           .revision = 7,
                           .launcher_build = 6,
                           .platform = "macos-arm64",
                           .system = "Darwin 23.1.0",
                           .bytes = 1'048'576,
                           .duration_ms = 30'500};

// Returns the report's JSON with one value replaced by raw JSON text, so a string value must bring
// its own quotes: with("revision", "-1") turns "revision":7 into "revision":-1. The key must be
// one the report has.
std::string with(std::string_view key, std::string_view value) {
  std::string json = quillmere::report_json(REPORT);
  const std::string quoted = "\"" + std::string(key) + "\":";
  const std::size_t at = json.find(quoted) + quoted.size();
  // For a string the search starts at its closing quote, for a number at its first digit; either
  // way it stops at the comma or brace after the value.
  const std::size_t end = json.find_first_of(",}", json[at] == '"' ? json.find('"', at + 1) : at);
  return json.replace(at, end - at, value);
}

TEST(FailureReport, ReadsBackWhatTheLauncherWrites) {
  const std::string json = quillmere::report_json(REPORT);
  EXPECT_EQ(json, R"({"stage":"download","reason":"download_interrupted","revision":7,)"
                  R"("launcher_build":6,"platform":"macos-arm64","system":"Darwin 23.1.0",)"
                  R"("bytes":1048576,"duration_ms":30500})");
  EXPECT_EQ(quillmere::read_report(json), REPORT);
  // White space around the object is accepted, unlike the stray "x" refused below.
  EXPECT_EQ(quillmere::read_report(" " + json + "\n"), REPORT);
  for (const char* stage : {"feed", "download", "verify", "install", "hand-over", "game-start"}) {
    EXPECT_TRUE(quillmere::read_report(with("stage", "\"" + std::string(stage) + "\""))) << stage;
  }
}

TEST(FailureReport, RefusesAnythingElse) {
  const std::string json = quillmere::report_json(REPORT);
  // Covers broken JSON, values out of range or of the wrong type, and missing, unknown and
  // repeated keys. The number given for bytes is 2^64, one more than 64 unsigned bits can hold.
  const std::string cases[] = {
      "",
      "[]",
      json + "x",
      json.substr(0, json.size() - 1),
      with("stage", "\"unpacking\""),
      with("stage", "\"Download\""),
      with("reason", "\"Download interrupted. Try again.\""),
      with("platform", "\"windows-x64\""),
      with("system", "\"\""),
      with("system", "\"" + std::string(65, 'x') + "\""),
      with("system", "\"tab\\there\""),
      with("revision", "-1"),
      with("revision", "1.0"),
      with("revision", "\"7\""),
      with("bytes", "18446744073709551616"),
      "{\"stage\":\"feed\"}",
      json.substr(0, json.size() - 1) + ",\"path\":\"/Users/alice\"}",
      json.substr(0, json.size() - 1) + ",\"stage\":\"feed\"}",
      // One byte over the limit, in padding the reader would otherwise take.
      json.substr(0, json.size() - 1) +
          std::string(quillmere::REPORT_LIMIT - json.size() + 1, ' ') + "}",
  };
  for (const auto& body : cases) {
    EXPECT_FALSE(quillmere::read_report(body)) << body;
  }
  // Exactly at the limit, padding and all, it reads.
  const std::string padded = json.substr(0, json.size() - 1) +
                             std::string(quillmere::REPORT_LIMIT - json.size(), ' ') + "}";
  // Taking off the brace, adding REPORT_LIMIT - size spaces and putting the brace back gives
  // REPORT_LIMIT bytes exactly; the last refused case has one space more.
  ASSERT_EQ(padded.size(), quillmere::REPORT_LIMIT);
  EXPECT_TRUE(quillmere::read_report(padded));
}

}  // namespace
