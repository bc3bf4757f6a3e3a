// Records, rules and their JSON form. Reading goes through nlohmann-json's SAX interface so that
// the acceptance rules (known keys once, string values, unknown members skipped at any depth,
// nothing but whitespace after the value) are checked while parsing, with no document tree.
#include "quillmere/session.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>

#include "quillmere/hex.hpp"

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

// SAX handler for a record of two string fields. Returning false stops the parse.
class RecordReader {
 public:
  explicit RecordReader(std::array<std::string_view, 2> keys) : keys_(keys) {}

  bool null() { return scalar("null"); }
  bool boolean(bool) { return scalar("a boolean"); }
  bool number_integer(std::int64_t) { return scalar("a number"); }
  bool number_unsigned(std::uint64_t) { return scalar("a number"); }
  bool number_float(double, const std::string&) { return scalar("a number"); }
  bool binary(nlohmann::json::binary_t&) { return scalar("binary data"); }

  bool string(std::string& value) {
    if (skip_depth_ > 0) return true;
    switch (state_) {
      case State::Value:
        if (pending_ < 0) {  // value of an unknown member
          state_ = State::Key;
          return true;
        }
        values_[pending_] = std::move(value);
        state_ = State::Key;
        return true;
      case State::Element:
        if (elements_ >= 2) return fail("the array holds more than two values");
        values_[elements_++] = std::move(value);
        return true;
      default:
        return fail("a string where none may stand");
    }
  }

  bool start_object(std::size_t) { return open("an object", State::Key); }
  bool start_array(std::size_t) { return open("an array", State::Element); }

  bool key(std::string& name) {
    if (skip_depth_ > 0) return true;
    pending_ = -1;
    for (int i = 0; i < 2; ++i) {
      if (name == keys_[i]) {
        if (values_[i]) return fail("member \"" + name + "\" occurs twice");
        pending_ = i;
      }
    }
    state_ = State::Value;
    return true;
  }

  bool end_object() {
    if (skip_depth_ > 0) return close();
    for (int i = 0; i < 2; ++i) {
      if (!values_[i]) return fail("member \"" + std::string(keys_[i]) + "\" is missing");
    }
    state_ = State::Done;
    return true;
  }

  bool end_array() {
    if (skip_depth_ > 0) return close();
    if (elements_ != 2) return fail("the array must hold exactly two strings");
    state_ = State::Done;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) {
    if (error_.empty()) error_ = "at byte " + std::to_string(position) + ": " + e.what();
    return false;
  }

  bool done() const { return state_ == State::Done && error_.empty(); }
  std::string take_value(int i) { return std::move(*values_[i]); }
  const std::string& error() const { return error_; }

 private:
  enum class State { Start, Key, Value, Element, Done };

  bool scalar(const char* what) {
    if (skip_depth_ > 0) return true;
    if (state_ == State::Value && pending_ < 0) {
      state_ = State::Key;
      return true;
    }
    if (state_ == State::Value)
      return fail(std::string("member \"") + std::string(keys_[pending_]) + "\" is " + what +
                  ", not a string");
    return fail(std::string(what) + " where a string or record must stand");
  }

  bool open(const char* what, State inner) {
    if (skip_depth_ > 0 || (state_ == State::Value && pending_ < 0)) {
      ++skip_depth_;  // an unknown member's value: skipped however deep it goes
      return true;
    }
    if (state_ != State::Start) return fail(std::string(what) + " where a string must stand");
    state_ = inner;
    return true;
  }

  bool close() {
    if (--skip_depth_ == 0) state_ = State::Key;
    return true;
  }

  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  std::array<std::string_view, 2> keys_;
  std::array<std::optional<std::string>, 2> values_;
  State state_ = State::Start;
  int pending_ = -1;
  int elements_ = 0;
  int skip_depth_ = 0;
  std::string error_;
};

// The bytes of `Inner` as the parser must see them. The parser takes a NUL byte for the end of
// the input (so a record followed by a NUL and anything at all would pass) and skips a byte-order
// mark at the start; neither is whitespace. Both come out as a control character, which no JSON
// text holds outside a string nor unescaped inside one, so the parse fails where they stand.
template <class Inner>
class Guarded {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  explicit Guarded(Inner inner) : inner_(inner) {}
  char operator*() const {
    const char c = *inner_;
    return c == '\0' || (first_ && c == '\xEF') ? '\x01' : c;
  }
  Guarded& operator++() {
    ++inner_;
    first_ = false;
    return *this;
  }
  Guarded operator++(int) {
    Guarded before = *this;
    ++*this;
    return before;
  }
  bool operator==(const Guarded& other) const { return inner_ == other.inner_; }

 private:
  Inner inner_;
  bool first_ = true;
};

template <class Record, class Inner>
std::expected<Record, ReadError> read_from(Inner first, Inner last) {
  RecordReader reader(Fields<Record>::keys);
  bool ok = false;
  try {
    // strict: only whitespace may follow the value.
    ok = nlohmann::json::sax_parse(Guarded<Inner>(first), Guarded<Inner>(last), &reader,
                                   nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(ReadError{e.what()});
  }
  if (!ok || !reader.done()) {
    return std::unexpected(ReadError{reader.error().empty() ? "not a record" : reader.error()});
  }
  return Fields<Record>::make(reader.take_value(0), reader.take_value(1));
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
  return read_from<Record>(bytes.begin(), bytes.end());
}

template <class Record>
std::expected<Record, ReadError> read_json(std::istream& stream) {
  return read_from<Record>(std::istreambuf_iterator<char>(stream),
                           std::istreambuf_iterator<char>());
}

template std::expected<Login, ReadError> read_json<Login>(std::string_view);
template std::expected<GameTicket, ReadError> read_json<GameTicket>(std::string_view);
template std::expected<Login, ReadError> read_json<Login>(std::istream&);
template std::expected<GameTicket, ReadError> read_json<GameTicket>(std::istream&);

}  // namespace quillmere
