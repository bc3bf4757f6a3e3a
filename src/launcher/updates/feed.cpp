// The release feed's records, their strict readers and verify(). fetch() lives in fetch.cpp.
//
// The readers walk the tokens of quillmere's json_syntax rather than a document tree, which would
// silently keep the last of two equal keys, turn 5.0 into a number and hide how an integer was
// written. The tokens are split first (feeds are a few kilobytes) and then read by a small
// descent over them, one record at a time; values under unknown keys are stepped over by their
// syntax, without recursion and without being decoded.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "constants.hpp"
#include "quillmere/ed25519.hpp"
#include "quillmere/hex.hpp"
#include "quillmere/json_syntax.hpp"
#include "quillmere/release_limits.hpp"
#include "updates/feed.hpp"

namespace launcher::updates {
namespace {

using Error = std::string;

using quillmere::json::Kind;
using quillmere::json::Token;

class Cursor {
 public:
  explicit Cursor(const std::vector<Token>& tokens) : tokens_(tokens) {}

  bool at_end() const { return position_ == tokens_.size(); }
  bool next_is(Kind kind) const { return !at_end() && tokens_[position_].kind == kind; }
  const Token& take() { return tokens_[position_++]; }

  std::expected<std::string, Error> string() {
    if (!next_is(Kind::String)) return std::unexpected("expected a string");
    auto text = quillmere::json::decode_string(take().text);
    if (!text) return std::unexpected("a string that is not valid text");
    return std::move(*text);
  }
  std::expected<std::uint64_t, Error> unsigned_integer() {
    if (!next_is(Kind::Number)) return std::unexpected("expected a non-negative integer");
    const auto value = quillmere::json::decode_unsigned(take().text);
    if (!value) return std::unexpected("expected an integer from 0 to 2^64-1");
    return *value;
  }
  // Steps over one whole value, whatever it holds, without decoding any of it.
  void skip() { position_ = quillmere::json::skip_value(tokens_, position_); }

 private:
  const std::vector<Token>& tokens_;
  std::size_t position_ = 0;
};

// One key of a record and how to read its value into the record. Optional fields come after the
// required ones.
template <typename Record>
struct Field {
  std::string_view name;
  std::function<std::expected<void, Error>(Cursor&, Record&)> read;
  bool optional = false;
};

// A record in object form (every required field once, optional ones at most once, in any order,
// other keys skipped) or in array form (exactly the required fields' values, in field order: the
// array form has no place for the optional ones, which older readers would count as too many).
template <typename Record, std::size_t N>
std::expected<Record, Error> read_record(Cursor& cursor,
                                         const std::array<Field<Record>, N>& fields) {
  Record record{};
  if (cursor.next_is(Kind::BeginArray)) {
    cursor.take();
    for (const auto& field : fields) {
      if (field.optional) break;
      if (cursor.next_is(Kind::EndArray)) return std::unexpected("array form: too few values");
      if (auto read = field.read(cursor, record); !read) return std::unexpected(read.error());
    }
    if (!cursor.next_is(Kind::EndArray)) return std::unexpected("array form: too many values");
    cursor.take();
    return record;
  }
  if (!cursor.next_is(Kind::BeginObject)) return std::unexpected("expected an object or array");
  cursor.take();
  std::array<bool, N> seen{};
  // Any key twice in one record object is refused, known or not, so that which of two values
  // counts is never a question a later reader could answer differently.
  std::set<std::string> keys;
  while (!cursor.next_is(Kind::EndObject)) {
    // Inside an object every entry starts with a key. One that does not decode (a lone
    // surrogate) matches no field and counts by its spelling, marked by a byte that no decoded
    // key holds.
    const std::string_view spelled = cursor.take().text;
    const std::string key =
        quillmere::json::decode_string(spelled).value_or("\xFF" + std::string(spelled));
    if (!keys.insert(key).second) return std::unexpected("repeated key: " + key);
    const auto known = std::find_if(fields.begin(), fields.end(),
                                    [&](const Field<Record>& field) { return field.name == key; });
    if (known == fields.end()) {
      cursor.skip();
      continue;
    }
    seen[static_cast<std::size_t>(known - fields.begin())] = true;
    if (auto read = known->read(cursor, record); !read) return std::unexpected(read.error());
  }
  cursor.take();
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i] && !fields[i].optional) {
      return std::unexpected("missing key: " + std::string(fields[i].name));
    }
  }
  return record;
}

template <typename Record>
Field<Record> string_field(std::string_view name, std::string Record::*member) {
  return {name, [member](Cursor& cursor, Record& record) -> std::expected<void, Error> {
            auto value = cursor.string();
            if (!value) return std::unexpected(value.error());
            record.*member = std::move(*value);
            return {};
          }};
}

template <typename Record>
Field<Record> unsigned_field(std::string_view name, std::uint64_t Record::*member) {
  return {name, [member](Cursor& cursor, Record& record) -> std::expected<void, Error> {
            auto value = cursor.unsigned_integer();
            if (!value) return std::unexpected(value.error());
            record.*member = *value;
            return {};
          }};
}

template <typename Record>
Field<Record> optional_unsigned_field(std::string_view name,
                                      std::optional<std::uint64_t> Record::*member) {
  return {name,
          [member](Cursor& cursor, Record& record) -> std::expected<void, Error> {
            auto value = cursor.unsigned_integer();
            if (!value) return std::unexpected(value.error());
            record.*member = *value;
            return {};
          },
          true};
}

std::expected<Artifact, Error> read_artifact_at(Cursor& cursor) {
  static const std::array<Field<Artifact>, 2> FIELDS = {
      string_field<Artifact>("sha256", &Artifact::sha256),
      unsigned_field<Artifact>("size", &Artifact::size),
  };
  return read_record(cursor, FIELDS);
}

Field<Release> artifact_field(std::string_view name, Artifact Release::*member) {
  return {name, [member](Cursor& cursor, Release& release) -> std::expected<void, Error> {
            auto value = read_artifact_at(cursor);
            if (!value) return std::unexpected(value.error());
            release.*member = std::move(*value);
            return {};
          }};
}

std::expected<Content, Error> read_content_at(Cursor& cursor) {
  static const std::array<Field<Content>, 2> FIELDS = {
      string_field<Content>("manifest", &Content::manifest),
      unsigned_field<Content>("size", &Content::size),
  };
  return read_record(cursor, FIELDS);
}

std::expected<Release, Error> read_release_at(Cursor& cursor) {
  static const std::array<Field<Release>, 8> FIELDS = {
      string_field<Release>("version", &Release::version),
      string_field<Release>("platform", &Release::platform),
      unsigned_field<Release>("revision", &Release::revision),
      unsigned_field<Release>("launcher_build", &Release::launcher_build),
      artifact_field("game", &Release::game),
      artifact_field("launcher", &Release::launcher),
      optional_unsigned_field<Release>("expires", &Release::expires),
      Field<Release>{"content",
                     [](Cursor& at, Release& release) -> std::expected<void, Error> {
                       auto value = read_content_at(at);
                       if (!value) return std::unexpected(value.error());
                       release.content = std::move(*value);
                       return {};
                     },
                     true},
  };
  return read_record(cursor, FIELDS);
}

std::expected<void, Error> read_signature(Cursor& cursor, Envelope& envelope) {
  if (!cursor.next_is(Kind::BeginArray)) return std::unexpected("signature: expected an array");
  cursor.take();
  envelope.signature.clear();
  while (!cursor.next_is(Kind::EndArray)) {
    auto value = cursor.unsigned_integer();
    if (!value) return std::unexpected("signature: " + value.error());
    if (*value > 255) return std::unexpected("signature: element above 255");
    envelope.signature.push_back(static_cast<std::uint8_t>(*value));
  }
  cursor.take();
  return {};
}

std::expected<Envelope, Error> read_envelope_at(Cursor& cursor) {
  static const std::array<Field<Envelope>, 2> FIELDS = {
      string_field<Envelope>("payload", &Envelope::payload),
      Field<Envelope>{"signature", read_signature},
  };
  return read_record(cursor, FIELDS);
}

// Reads one whole document with `read`; the tokenizer has already refused trailing data, NUL
// bytes and a byte-order mark.
template <typename Record>
std::expected<Record, Error> read_document(std::string_view json,
                                           std::expected<Record, Error> (*read)(Cursor&)) {
  auto tokens = quillmere::json::tokenize(json);
  if (!tokens) return std::unexpected("not one well-formed JSON value");
  Cursor cursor(*tokens);
  auto record = read(cursor);
  if (record && !cursor.at_end()) return std::unexpected("data after the value");
  return record;
}

// Why an artifact of a signed release cannot be one, or none when it can.
std::optional<std::string> artifact_problem(const Artifact& artifact, std::string_view role) {
  if (!quillmere::hex_digits(artifact.sha256, quillmere::HEX_64)) {
    return "the " + std::string(role) + "'s sha256 is not 64 hexadecimal digits";
  }
  if (artifact.size < 1 || artifact.size > quillmere::ARTIFACT_SIZE_LIMIT) {
    return "the " + std::string(role) + "'s size " + std::to_string(artifact.size) +
           " is not between 1 and " + std::to_string(quillmere::ARTIFACT_SIZE_LIMIT);
  }
  return std::nullopt;
}

}  // namespace

std::expected<Envelope, std::string> read_envelope(std::string_view json) {
  return read_document(json, &read_envelope_at);
}

std::expected<Release, std::string> read_release(std::string_view json) {
  return read_document(json, &read_release_at);
}

std::expected<Artifact, std::string> read_artifact(std::string_view json) {
  return read_document(json, &read_artifact_at);
}

std::expected<Release, std::string> verify_explained(std::span<const std::uint8_t> bytes,
                                                     std::span<const std::uint8_t, 32> public_key,
                                                     std::string_view platform) {
  const auto envelope = read_envelope({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (!envelope) return std::unexpected("the feed is no signed envelope: " + envelope.error());
  if (envelope->signature.size() != 64) {
    return std::unexpected("the signature has " + std::to_string(envelope->signature.size()) +
                           " bytes, not 64");
  }
  // Nothing of the payload is read before its signature holds.
  if (!quillmere::ed25519_signature_holds(envelope->payload, envelope->signature, public_key)) {
    return std::unexpected("the signature does not verify with this public key");
  }
  auto release = read_release(envelope->payload);
  if (!release) return std::unexpected("the signed payload is no release: " + release.error());
  if (release->platform != platform) {
    return std::unexpected("the release is for platform '" + release->platform + "', not '" +
                           std::string(platform) + "'");
  }
  if (release->revision == 0) return std::unexpected("the revision is 0");
  if (release->launcher_build == 0) return std::unexpected("the launcher build is 0");
  if (auto problem = artifact_problem(release->game, "game")) return std::unexpected(*problem);
  if (auto problem = artifact_problem(release->launcher, "launcher")) {
    return std::unexpected(*problem);
  }
  if (const auto& content = release->content) {
    if (!quillmere::hex_digits(content->manifest, quillmere::HEX_64)) {
      return std::unexpected("the content's manifest is not 64 hexadecimal digits");
    }
    if (content->size < 1 || content->size > quillmere::MANIFEST_SIZE_LIMIT) {
      return std::unexpected("the content's manifest size " + std::to_string(content->size) +
                             " is not between 1 and " +
                             std::to_string(quillmere::MANIFEST_SIZE_LIMIT));
    }
  }
  return std::move(*release);
}

std::expected<Release, Message> verify(std::span<const std::uint8_t> bytes,
                                       std::span<const std::uint8_t, 32> public_key,
                                       std::string_view platform) {
  auto release = verify_explained(bytes, public_key, platform);
  if (!release) return std::unexpected(message::RELEASE_VERIFICATION_FAILED);
  return std::move(*release);
}

std::expected<Release, Message> verify(std::span<const std::uint8_t> bytes,
                                       std::span<const std::uint8_t, 32> public_key) {
  return verify(bytes, public_key, PLATFORM);
}

std::expected<Release, Message> verify(std::span<const std::uint8_t> bytes,
                                       std::span<const std::array<std::uint8_t, 32>> public_keys) {
  for (const auto& key : public_keys) {
    if (auto release = verify(bytes, key, PLATFORM)) return release;
  }
  return std::unexpected(message::RELEASE_VERIFICATION_FAILED);
}

std::expected<Release, Message> verify(std::span<const std::uint8_t> bytes) {
  return verify(bytes, RELEASE_KEYS);
}

bool expired(const Release& release, std::uint64_t now) {
  return release.expires && now >= *release.expires;
}

std::uint64_t utc_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string feed_name(std::string_view platform) {
  return std::string(platform) + ".json";
}

}  // namespace launcher::updates
