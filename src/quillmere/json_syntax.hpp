// JSON texts split into tokens by their syntax alone, for the strict readers of the session
// records and the release feed. A reader decodes only the tokens it keeps, so a value it skips
// never fails for what it holds: a number beyond any range, a lone surrogate escape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::json {

enum class Kind { BeginObject, EndObject, BeginArray, EndArray, Key, String, Number, Literal };

struct Token {
  Kind kind;
  std::string_view text;  // as written: strings and keys with their quotes, escapes undecoded
};

// The tokens of exactly one JSON value (RFC 8259 grammar) with only space, tab, line feed and
// carriage return around it; none for anything else. Strings must hold well-formed UTF-8 and
// no raw control character, so a NUL byte or a byte-order mark fails wherever it stands.
// Nesting costs no stack.
std::optional<std::vector<Token>> tokenize(std::string_view text);

// A String or Key token unescaped; none when it does not decode to valid text (a lone surrogate).
std::optional<std::string> decode_string(std::string_view token);
// A Number token written as a plain integer from 0 to 2^64-1: no sign, fraction or exponent.
std::optional<std::uint64_t> decode_unsigned(std::string_view token);

// The index just past the value whose first token is tokens[at].
std::size_t skip_value(std::span<const Token> tokens, std::size_t at);

}  // namespace quillmere::json
