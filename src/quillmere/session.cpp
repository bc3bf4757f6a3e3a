// Records, rules and their JSON form. Reading walks the tokens of json_syntax: known keys once,
// string values decoded strictly, unknown members stepped over by syntax at any depth, nothing
// but whitespace after the value.
#include "quillmere/session.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string>

#include "quillmere/hex.hpp"
#include "quillmere/json_syntax.hpp"

namespace quillmere {

namespace {

void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          const std::uint8_t byte = c;
          out += "\\u00";
          out += hex(std::span(&byte, 1));
        } else {
          out += static_cast<char>(c);  // DEL and UTF-8 bytes go out as they are
        }
    }
  }
  out += '"';
}

std::string write_pair(std::string_view key0, std::string_view value0, std::string_view key1,
                       std::string_view value1) {
  std::string out;
  // The 32 covers keys and punctuation: a Login with two empty values takes 29 characters. Only
  // escapes can make the text outgrow the reservation.
  out.reserve(value0.size() + value1.size() + 32);
  out += '{';
  append_string(out, key0);
  out += ':';
  append_string(out, value0);
  out += ',';
  append_string(out, key1);
  out += ':';
  append_string(out, value1);
  out += '}';
  return out;
}

// Field names of each record, in field order.
template <class Record>
struct Fields;
// The position in keys is also the position of the argument to make, and of the element in the
// array form. Changing the order in one place alone would swap the two values without a compile
// error, since both are strings.
template <>
struct Fields<Login> {
  static constexpr std::array<std::string_view, 2> keys{"username", "password"};
  static Login make(std::string a, std::string b) { return {std::move(a), std::move(b)}; }
};
template <>
struct Fields<GameTicket> {
  static constexpr std::array<std::string_view, 2> keys{"username", "ticket"};
  static GameTicket make(std::string a, std::string b) { return {std::move(a), std::move(b)}; }
};

// Reads the two string fields of a record from the tokens of one whole JSON text. Values of
// other keys are stepped over by their syntax and never decoded.
template <class Record>
std::expected<Record, ReadError> read_tokens(std::span<const json::Token> tokens) {
  // Expects the tokens of one complete value, as tokenize returns them. That is why front() and
  // tokens[at] are used without a bounds check: there is at least one token, and each opened array
  // or object has its end token.
  const auto fail = [](std::string why) { return std::unexpected(ReadError{std::move(why)}); };
  const auto& keys = Fields<Record>::keys;
  std::array<std::optional<std::string>, 2> values;
  std::size_t at = 0;
  // Moves past the token only when it is a string; otherwise `at` stays where it was and the whole
  // read fails.
  const auto string_value = [&](std::string_view what) -> std::expected<std::string, ReadError> {
    if (at >= tokens.size() || tokens[at].kind != json::Kind::String) {
      return fail(std::string(what) + " is not a string");
    }
    auto text = json::decode_string(tokens[at++].text);
    if (!text) return fail(std::string(what) + " does not decode to valid text");
    return std::move(*text);
  };
  if (tokens.front().kind == json::Kind::BeginArray) {
    ++at;
    // An array that is too short fails inside this loop, because its EndArray token is not a
    // string; one that is too long fails at the test after it.
    for (auto& value : values) {
      auto text = string_value("an array element");
      if (!text) return std::unexpected(text.error());
      value = std::move(*text);
    }
    if (tokens[at].kind != json::Kind::EndArray) {
      return fail("the array must hold exactly two strings");
    }
  } else if (tokens.front().kind == json::Kind::BeginObject) {
    ++at;
    // Each round consumes a key and its whole value, so the token that follows is either the next
    // key of this same object or its end. Keys inside a skipped value are never looked at here.
    while (tokens[at].kind == json::Kind::Key) {
      // A key that does not decode can be none of the known ones.
      const auto name = json::decode_string(tokens[at++].text);
      const auto known = name ? std::find(keys.begin(), keys.end(), *name) : keys.end();
      if (known == keys.end()) {
        at = json::skip_value(tokens, at);
        continue;
      }
      auto& value = values[static_cast<std::size_t>(known - keys.begin())];
      // Tested before the value is read, so a repeated known key fails whatever its second value
      // is. Unknown keys may repeat.
      if (value) return fail("member \"" + *name + "\" occurs twice");
      auto text = string_value("member \"" + *name + "\"");
      if (!text) return std::unexpected(text.error());
      value = std::move(*text);
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!values[i]) return fail("member \"" + std::string(keys[i]) + "\" is missing");
    }
  } else {
    return fail("neither an object nor an array");
  }
  // Both values are set here: the array branch filled each slot, and the object branch refused a
  // missing one.
  return Fields<Record>::make(std::move(*values[0]), std::move(*values[1]));
}

}  // namespace

std::string write_json(const Login& login) {
  return write_pair("username", login.username, "password", login.password);
}

std::string write_json(const GameTicket& ticket) {
  return write_pair("username", ticket.username, "ticket", ticket.ticket);
}

template <class Record>
std::expected<Record, ReadError> read_json(std::string_view bytes) {
  // The tokens are views into the caller's bytes, which must stay alive until read_tokens has
  // decoded its own copies.
  const auto tokens = json::tokenize(bytes);
  if (!tokens) return std::unexpected(ReadError{"not one well-formed JSON value"});
  return read_tokens<Record>(*tokens);
}

// Reads to the end of the stream, not just to the end of the value. On a pipe this waits until the
// writer closes its end, even if a complete record has already arrived.
template <class Record>
std::expected<Record, ReadError> read_json(std::istream& stream) {
  const std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  if (stream.bad()) return std::unexpected(ReadError{"the stream failed"});
  return read_json<Record>(std::string_view(bytes));
}

// The template bodies are visible in this source file alone. A further record type needs a Fields
// specialization and its own pair of instantiations here, with the matching extern lines in the
// header.
template std::expected<Login, ReadError> read_json<Login>(std::string_view);
template std::expected<GameTicket, ReadError> read_json<GameTicket>(std::string_view);
template std::expected<Login, ReadError> read_json<Login>(std::istream&);
template std::expected<GameTicket, ReadError> read_json<GameTicket>(std::istream&);

}  // namespace quillmere
