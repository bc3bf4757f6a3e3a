// The syntax is checked here by hand because the JSON library's lexer also judges meaning while
// it scans (it fails on 1e400 and on "\ud800" wherever they stand); decoding the tokens a reader
// keeps is left to the library, which is strict about escapes and surrogate pairs.
#include "quillmere/json_syntax.hpp"

#include <nlohmann/json.hpp>

namespace quillmere::json {

namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}

bool hex_digit(char c) {
  return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A cursor over the text. Tokens are returned as views, so the text must outlive them. A failed
// read may leave the cursor in the middle of a token; tokenize gives up on the whole text then.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  bool at_end() const { return at_ == text_.size(); }
  // '\0' stands for the end but may also be a real byte of the text; only at_end() tells the two
  // apart.
  char peek() const { return at_end() ? '\0' : text_[at_]; }
  // Moves only on a match, which lets number() try optional parts one after another.
  bool take(char c) {
    if (at_end() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  void skip_whitespace() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++at_;
    }
  }

  // A string from its opening quotation mark to its closing one.
  std::optional<std::string_view> string() {
    const std::size_t start = at_;
    if (!take('"')) return std::nullopt;
    while (!at_end()) {
      // Without the cast a signed char would make every byte from 0x80 up negative, and the
      // control-character test below would refuse it.
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return text_.substr(start, at_ - start);
      }
      if (c < 0x20) return std::nullopt;
      if (c == '\\') {
        if (!escape()) return std::nullopt;
      } else if (c >= 0x80) {
        if (!utf8_sequence()) return std::nullopt;
      } else {
        ++at_;
      }
    }
    return std::nullopt;
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  std::optional<std::string_view> number() {
    const std::size_t start = at_;
    take('-');
    // A leading 0 stands alone: for "012" the token ends after the 0, and tokenize then refuses
    // the 1 that follows.
    if (!take('0')) {
      if (!digits()) return std::nullopt;
    }
    if (take('.') && !digits()) return std::nullopt;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return std::nullopt;
    }
    return text_.substr(start, at_ - start);
  }

  // The returned view is of the constant word, not of the text. "trueish" matches "true" here and
  // fails in tokenize on what follows.
  std::optional<std::string_view> literal() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(at_).starts_with(word)) {
        at_ += word.size();
        return word;
      }
    }
    return std::nullopt;
  }

  // Moves without a check, so the cursor must not be at the end.
  std::string_view one_byte() { return text_.substr(at_++, 1); }

 private:
  bool digits() {
    const std::size_t start = at_;
    while (!at_end() && digit(peek())) ++at_;
    return at_ > start;
  }

  bool escape() {
    ++at_;  // the reverse solidus
    if (at_end()) return false;
    const char c = text_[at_++];
    if (c != 'u') return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;
    for (int i = 0; i < 4; ++i) {
      if (at_end() || !hex_digit(text_[at_])) return false;
      ++at_;
    }
    return true;
  }

  // One well-formed UTF-8 sequence of two to four bytes (RFC 3629): no overlong forms, no
  // surrogates, nothing above U+10FFFF.
  bool utf8_sequence() {
    const auto lead = static_cast<unsigned char>(text_[at_]);
    int follow = 0;
    // The allowed range of the next byte. Some leads narrow it for the second byte only: E0 80 is
    // refused because 0x80 is below 0xA0, and ED A0, which would begin a surrogate, because 0xA0
    // is above 0x9F.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    ++at_;
    for (int i = 0; i < follow; ++i) {
      if (at_end()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c < low || c > high) return false;
      // From the third byte on the full continuation range applies again.
      low = 0x80;
      high = 0xBF;
      ++at_;
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// A loop with three expectations and an explicit stack of open containers, so deep nesting grows a
// vector and not the call stack. Commas and colons are checked but yield no token.
std::optional<std::vector<Token>> tokenize(std::string_view text) {
  Lexer lexer(text);
  std::vector<Token> tokens;
  std::vector<Kind> open;  // BeginObject or BeginArray for each container not yet closed
  enum class Expect { Value, Key, AfterValue };
  Expect expect = Expect::Value;
  for (;;) {
    lexer.skip_whitespace();
    if (expect == Expect::AfterValue) {
      if (open.empty()) break;
      const bool object = open.back() == Kind::BeginObject;
      if (lexer.take(',')) {
        // After a comma a closing bracket no longer fits, so [1,] and {"a":1,} are refused.
        expect = object ? Expect::Key : Expect::Value;
      } else if (lexer.take(object ? '}' : ']')) {
        tokens.push_back({object ? Kind::EndObject : Kind::EndArray, {}});
        open.pop_back();
      } else {
        return std::nullopt;
      }
      continue;
    }
    if (expect == Expect::Key) {
      const auto key = lexer.string();
      if (!key) return std::nullopt;
      tokens.push_back({Kind::Key, *key});
      lexer.skip_whitespace();
      if (!lexer.take(':')) return std::nullopt;
      expect = Expect::Value;
      continue;
    }
    const char c = lexer.peek();
    if (lexer.at_end()) return std::nullopt;
    if (c == '{' || c == '[') {
      const bool object = c == '{';
      const Kind begin = object ? Kind::BeginObject : Kind::BeginArray;
      tokens.push_back({begin, lexer.one_byte()});
      lexer.skip_whitespace();
      // An empty container is closed on the spot and never enters the stack; this is the one place
      // where a closing bracket may come without a value before it.
      if (lexer.take(object ? '}' : ']')) {
        tokens.push_back({object ? Kind::EndObject : Kind::EndArray, {}});
        expect = Expect::AfterValue;
      } else {
        open.push_back(begin);
        expect = object ? Expect::Key : Expect::Value;
      }
      continue;
    }
    std::optional<std::string_view> scalar;
    Kind kind = Kind::Literal;
    if (c == '"') {
      scalar = lexer.string();
      kind = Kind::String;
    } else if (c == '-' || digit(c)) {
      scalar = lexer.number();
      kind = Kind::Number;
    } else {
      scalar = lexer.literal();
    }
    if (!scalar) return std::nullopt;
    tokens.push_back({kind, *scalar});
    expect = Expect::AfterValue;
  }
  // Whitespace is already skipped, so anything left is a second value or stray text.
  if (!lexer.at_end()) return std::nullopt;
  return tokens;
}

std::optional<std::string> decode_string(std::string_view token) {
  // The token is one complete JSON text: the library decodes escapes and refuses a surrogate
  // escape without its partner.
  const auto value = nlohmann::json::parse(token, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a failed parse gives a discarded value, which is not a string either.
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::uint64_t> decode_unsigned(std::string_view token) {
  if (token.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : token) {
    if (!digit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum cannot wrap. With value 1844674407370955161 a further 5
    // gives exactly UINT64_MAX and passes; a 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// Returns the index just past the value that starts at `at`, which must be a valid index of a
// value's first token. A scalar ends after one step; for [1,[2]] the depth goes 1, 1, 2, 2, 1, 0
// and the result is at + 6.
std::size_t skip_value(std::span<const Token> tokens, std::size_t at) {
  std::size_t depth = 0;
  do {
    switch (tokens[at++].kind) {
      case Kind::BeginObject:
      case Kind::BeginArray:
        ++depth;
        break;
      case Kind::EndObject:
      case Kind::EndArray:
        --depth;
        break;
      default:
        break;
    }
  } while (depth > 0 && at < tokens.size());
  return at;
}

}  // namespace quillmere::json
