// Failure reports, read through json_syntax's tokens so that repeated keys, numbers with a
// fraction and trailing data are refused rather than smoothed over by a document tree.
#include "quillmere/failure_report.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "quillmere/json_syntax.hpp"

namespace quillmere {

namespace {

// Closed sets of exact texts: one_of compares whole strings byte for byte, so "Feed" is not a
// stage. Order within a list carries no meaning.
constexpr std::array<std::string_view, 6> STAGES = {"feed",    "download",  "verify",
                                                    "install", "hand-over", "game-start"};
// report_reasons() hands out a span over this array; being a namespace-scope constant it lives as
// long as the program, so the span never dangles.
constexpr std::array<std::string_view, 8> REASONS = {
    "release_verification_failed", "check_permissions",
    "cannot_reach_update_service", "session_expired",
    "release_unavailable",         "download_interrupted",
    "could_not_start_update",      "could_not_transfer_session"};
constexpr std::array<std::string_view, 3> PLATFORMS = {"macos-arm64", "linux-x86_64",
                                                       "linux-arm64"};

// N is deduced, so lists of different lengths share one linear search.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& known, std::string_view text) {
  return std::ranges::find(known, text) != known.end();
}

using json::Kind;
using json::Token;

// A cursor over the token list, which it only refers to: the vector must outlive the reader. Each
// read checks the token's kind before moving, so a token of the wrong kind is left in place, while
// one that fails to decode has already been passed.
struct Reader {
  const std::vector<Token>& tokens;
  std::size_t at = 0;

  // False once the tokens run out, so callers need no bounds check of their own and a read at the
  // end becomes an ordinary "expected ..." error.
  bool next_is(Kind kind) const { return at < tokens.size() && tokens[at].kind == kind; }
  std::expected<std::string, std::string> string() {
    if (!next_is(Kind::String)) return std::unexpected("expected a string");
    auto text = json::decode_string(tokens[at++].text);
    if (!text) return std::unexpected("a string that is not valid text");
    return std::move(*text);
  }
  std::expected<std::string, std::string> key() {
    if (!next_is(Kind::Key)) return std::unexpected("expected a key");
    auto text = json::decode_string(tokens[at++].text);
    if (!text) return std::unexpected("a key that is not valid text");
    return std::move(*text);
  }
  // The tokenizer accepts any JSON number; decode_unsigned takes digits alone, so -1, 1.0 and 1e3
  // are refused here.
  std::expected<std::uint64_t, std::string> number() {
    if (!next_is(Kind::Number)) return std::unexpected("expected an integer");
    auto value = json::decode_unsigned(tokens[at++].text);
    if (!value) return std::unexpected("expected an integer from 0 to 2^64-1");
    return *value;
  }
};

}  // namespace

bool report_stage_ok(std::string_view stage) {
  return one_of(STAGES, stage);
}
bool report_reason_ok(std::string_view reason) {
  return one_of(REASONS, reason);
}
std::span<const std::string_view> report_reasons() {
  return REASONS;
}
bool report_platform_ok(std::string_view platform) {
  return one_of(PLATFORMS, platform);
}

// Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where it is
// unsigned they fail the second.
bool report_system_ok(std::string_view system) {
  return !system.empty() && system.size() <= 64 &&
         std::ranges::all_of(system, [](char c) { return c >= 0x20 && c < 0x7f; });
}

std::string report_json(const FailureReport& report) {
  // ordered_json keeps the order written here; the plain json type would sort the keys by name.
  const nlohmann::ordered_json json = {
      {"stage", report.stage},       {"reason", report.reason},
      {"revision", report.revision}, {"launcher_build", report.launcher_build},
      {"platform", report.platform}, {"system", report.system},
      {"bytes", report.bytes},       {"duration_ms", report.duration_ms}};
  // Every text is checked ASCII before a report is made; a bad one still yields valid JSON.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Works from shape to meaning: size, JSON syntax, the set of keys with their value types, and only
// then whether the texts are known ones. The first failure ends the reading, so no partly filled
// report is returned.
std::expected<FailureReport, std::string> read_report(std::string_view body) {
  // Comes before tokenizing, so the token list stays bounded by the limit.
  if (body.size() > REPORT_LIMIT) return std::unexpected("more than 2048 bytes");
  const auto tokens = json::tokenize(body);
  if (!tokens) return std::unexpected("not one well-formed JSON value");
  Reader reader{*tokens};
  if (!reader.next_is(Kind::BeginObject)) return std::unexpected("not a JSON object");
  ++reader.at;
  FailureReport report;
  // Text and Number pair a key with the member it fills, so one loop can serve all the fields.
  struct Text {
    std::string_view key;
    std::string FailureReport::*member;
  };
  struct Number {
    std::string_view key;
    std::uint64_t FailureReport::*member;
  };
  constexpr std::array<Text, 4> TEXTS = {{{"stage", &FailureReport::stage},
                                          {"reason", &FailureReport::reason},
                                          {"platform", &FailureReport::platform},
                                          {"system", &FailureReport::system}}};
  constexpr std::array<Number, 4> NUMBERS = {{{"revision", &FailureReport::revision},
                                              {"launcher_build", &FailureReport::launcher_build},
                                              {"bytes", &FailureReport::bytes},
                                              {"duration_ms", &FailureReport::duration_ms}}};
  // One flag per key: 0 to 3 follow TEXTS, 4 to 7 follow NUMBERS. A new key needs a table row and
  // a larger array here, and a new text also moves the 4 used below.
  std::array<bool, 8> seen{};
  while (!reader.next_is(Kind::EndObject)) {
    auto key = reader.key();
    if (!key) return std::unexpected(key.error());
    const auto text = std::ranges::find(TEXTS, *key, &Text::key);
    const auto number = std::ranges::find(NUMBERS, *key, &Number::key);
    // "platform" is the third text and gets 2; "bytes" is the third number and gets 4 + 2 = 6. A
    // key in neither table gets 8, one past the last flag.
    const std::size_t index = text != TEXTS.end() ? static_cast<std::size_t>(text - TEXTS.begin())
                              : number != NUMBERS.end()
                                  ? 4 + static_cast<std::size_t>(number - NUMBERS.begin())
                                  : seen.size();
    if (index == seen.size()) return std::unexpected("unknown key: " + *key);
    // Refused before the value is read, so a second value cannot replace the first.
    if (seen[index]) return std::unexpected("repeated key: " + *key);
    seen[index] = true;
    if (text != TEXTS.end()) {
      // A nested object, array or literal fails here too, since its first token is not a String.
      auto value = reader.string();
      if (!value) return std::unexpected(*key + ": " + value.error());
      report.*(text->member) = std::move(*value);
    } else {
      auto value = reader.number();
      if (!value) return std::unexpected(*key + ": " + value.error());
      report.*(number->member) = *value;
    }
  }
  ++reader.at;
  if (reader.at != tokens->size()) return std::unexpected("data after the object");
  // Unknown and repeated keys are already refused, so eight set flags mean each key came exactly
  // once, in whatever order. Without this check an absent number would pass as its default 0.
  if (!std::ranges::all_of(seen, [](bool s) { return s; })) return std::unexpected("missing key");
  if (!report_stage_ok(report.stage)) return std::unexpected("unknown stage");
  if (!report_reason_ok(report.reason)) return std::unexpected("unknown reason");
  if (!report_platform_ok(report.platform)) return std::unexpected("unknown platform");
  if (!report_system_ok(report.system)) return std::unexpected("bad system text");
  return report;
}

}  // namespace quillmere
