/*
 * Pins down which usernames, passwords and tickets are well formed, and how Login and GameTicket
 * records are written to and read from JSON. The tests share no state; most run a table of inputs
 * through one function and print the input that failed. Reading and the credential rules are
 * separate: read_json hands back a password with non-ASCII letters or a two-letter ticket, which
 * password_ok and ticket_ok refuse, so a caller needs both steps.
 */
#include "quillmere/session.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace quillmere {
namespace {

TEST(CredentialRules, Usernames) {
  struct Case {
    std::string name;
    bool ok;
  };
  // One to 20 ASCII letters, digits or underscores pass, with 20 and 21 on the two sides of the
  // limit. The literal with the non-ASCII letter is split because the hex escape would otherwise
  // swallow the b that follows. The one with a NUL carries its length, or the string would end at
  // "pob" and pass.
  const Case cases[] = {
      {"", false},
      {"_", true},
      {"pobbin", true},
      {"Az09_", true},
      {std::string(20, 'a'), true},
      {std::string(21, 'a'), false},
      {"po-bbin", false},
      {"po bbin", false},
      {"p\xC3\xB6"
       "bbin",
       false},  // a non-ASCII letter
      {std::string("pob\0bin", 7), false},
  };
  for (const auto& c : cases) EXPECT_EQ(username_ok(c.name), c.ok) << c.name;
}

TEST(CredentialRules, Passwords) {
  struct Case {
    std::string password;
    bool ok;
  };
  // One to 96 bytes from space (0x20) to tilde (0x7E) pass; 0x1F and 0x7F sit just outside that
  // range on either side.
  const Case cases[] = {
      {"", false},
      {" ", true},
      {"with spaces ~ and tilde", true},
      {std::string(96, 'x'), true},
      {std::string(97, 'x'), false},
      {"tab\there", false},
      {"del\x7F", false},
      {"caf\xC3\xA9", false},
      {"\x1F", false},
      {"  padded  ", true},  // never trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(password_ok(c.password), c.ok) << c.password;
}

TEST(CredentialRules, Tickets) {
  // Exactly 64 hex digits, with upper and lower case mixed. Where a wrong character is put in
  // front, substr(1) drops a digit first, so the length stays 64 and the character alone is at
  // fault.
  const std::string digits = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(ticket_ok(digits));
  EXPECT_FALSE(ticket_ok(digits.substr(1)));        // 63 digits
  EXPECT_FALSE(ticket_ok(digits + "0"));            // 65 digits
  EXPECT_FALSE(ticket_ok("g" + digits.substr(1)));  // a letter after f
  EXPECT_FALSE(ticket_ok(" " + digits.substr(1)));
  EXPECT_FALSE(ticket_ok(""));
}

TEST(RecordJson, WritesCompactObjectsInFieldOrder) {
  EXPECT_EQ(write_json(Login{"pobbin", "secret"}), R"({"username":"pobbin","password":"secret"})");
  EXPECT_EQ(write_json(GameTicket{"pobbin", "00ff"}), R"({"username":"pobbin","ticket":"00ff"})");
}

TEST(RecordJson, EscapesExactly) {
  struct Case {
    std::string raw;
    std::string written;
  };
  const Case cases[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"\b", R"(\b)"},
      {"\t", R"(\t)"},
      {"\n", R"(\n)"},
      {"\f", R"(\f)"},
      {"\r", R"(\r)"},
      {std::string("\0", 1), R"(\u0000)"},
      {"\x01", R"(\u0001)"},
      {"\x1B", R"(\u001b)"},
      {"\x1F", R"(\u001f)"},
      {"\x7F", "\x7F"},                                  // DEL as it is
      {"\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},  // UTF-8 as it is
      {"/", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_json(Login{"a", c.raw}), R"({"username":"a","password":")" + c.written + "\"}")
        << c.written;
    // Reading back proves the escapes are valid JSON for the same bytes, the embedded NUL
    // included, and not just the expected text.
    auto back = read_json<Login>(write_json(Login{"a", c.raw}));
    ASSERT_TRUE(back) << c.written;
    EXPECT_EQ(back->password, c.raw);
  }
}

TEST(RecordJson, QuoteAndBackslashRoundTrip) {
  Login login{"pobbin", R"(a"b\c)"};
  EXPECT_EQ(write_json(login), R"({"username":"pobbin","password":"a\"b\\c"})");
  EXPECT_EQ(read_json<Login>(write_json(login)), login);
}

TEST(RecordJson, ReadsWhatTheRulesAccept) {
  struct Case {
    const char* json;
    Login expected;
  };
  const Case cases[] = {
      {R"({"username":"a","password":"b"})", {"a", "b"}},
      {R"({"password":"b","x":1,"username":"a"})", {"a", "b"}},
      {" \t\r\n{\"username\":\"a\",\"password\":\"b\"} \n", {"a", "b"}},
      {R"(["a","b"])", {"a", "b"}},
      {R"({"username":"a","deep":{"x":[1,{"y":[null,true,{"z":"w"}]}],"password":3},"password":"b"})",
       {"a", "b"}},
      {R"({"username":"\u0041\n","password":"\ud83d\ude00"})", {"A\n", "\xF0\x9F\x98\x80"}},
      {R"({"Username":"x","username":"a","password":"b"})", {"a", "b"}},  // keys are case-sensitive
      {R"({"user\u006eame":"a","password":"b"})", {"a", "b"}},  // compared after unescaping
  };
  for (const auto& c : cases) {
    auto login = read_json<Login>(std::string_view(c.json));
    ASSERT_TRUE(login) << c.json << ": " << login.error().description;
    EXPECT_EQ(*login, c.expected) << c.json;
  }
}

TEST(RecordJson, RefusesEverythingElse) {
  // Besides broken syntax this covers well-formed JSON of the wrong shape: a known key given twice
  // or missing, a value that is no string, and arrays of one or three elements.
  const char* cases[] = {
      "",
      "   ",
      R"({"username":"a","username":"b","password":"c"})",
      R"({"username":"a"})",
      R"({"password":"b"})",
      R"({"username":"a","password":3})",
      R"({"username":"a","password":null})",
      R"({"username":["a"],"password":"b"})",
      R"({"username":{"a":1},"password":"b"})",
      R"(["a"])",
      R"(["a","b","c"])",
      R"(["a",1])",
      R"([["a"],"b"])",
      R"({"username":"a","password":"b"}x)",
      R"({"username":"a","password":"b"}{"username":"a","password":"b"})",
      R"({"username":"a","password":"b"},)",
      R"({"username":"a","password":"b",})",
      R"({"username":"a","password":"b")",
      R"("just a string")",
      "42",
      "null",
      R"({"username":"\ud800","password":"b"})",     // a lone surrogate is no text
      "{\"username\":\"\xC3\",\"password\":\"b\"}",  // broken UTF-8
      R"({"username":"a","password":"b","x":[1,2})",
      R"({"username":"a","password":"b","x":nul})",
  };
  for (const char* json : cases) {
    auto login = read_json<Login>(std::string_view(json));
    EXPECT_FALSE(login) << json;
    if (!login) {
      EXPECT_FALSE(login.error().description.empty()) << json;
    }
  }
}

// A NUL byte and a leading byte-order mark are not whitespace, though a JSON parser may take the
// first for the end of the input and skip the second.
TEST(RecordJson, RefusesNulBytesAndAByteOrderMark) {
  using namespace std::string_literals;
  const std::string record = R"({"username":"a","password":"b"})";
  // The s suffix keeps the NUL bytes, which a plain literal would lose on its way into a string.
  const std::string cases[] = {
      record + "\0"s, record + "\0x"s,         record + " \0{}"s,
      "\0"s + record, "\xEF\xBB\xBF" + record, " \xEF\xBB\xBF" + record,
  };
  for (const std::string& bytes : cases) {
    EXPECT_FALSE(read_json<Login>(std::string_view(bytes))) << ::testing::PrintToString(bytes);
    // The stream overload has a path of its own to the same bytes, so it is held to the same
    // refusals.
    std::istringstream stream(bytes);
    EXPECT_FALSE(read_json<Login>(stream)) << ::testing::PrintToString(bytes);
  }
  // The bare record passes, so the refusals above come from the added bytes.
  EXPECT_TRUE(read_json<Login>(std::string_view(record)));
}

// Unknown members are skipped by their syntax alone: values that no JSON library could hold in
// memory or decode (numbers beyond a double, lone surrogate escapes) do not fail the record,
// while the same values under a known key still do.
TEST(RecordJson, SkipsUnknownMembersWhateverTheirValues) {
  // A double ends near 1.8e308, so a number of 400 digits is far beyond it.
  const std::string digits400(400, '7');
  const std::string odd_values[] = {
      "1e400",
      "-1e400",
      "1E+99999999999999999999",
      digits400,
      "-" + digits400,
      digits400 + "." + digits400 + "e-400",
      R"("\ud800")",
      R"("\udfff\ud800x")",
      R"(["\uDBFF",{"k":1e400}])",
      R"({"\ud800":"\ud800"})",
  };
  for (const std::string& value : odd_values) {
    const std::string json = R"({"username":"a","x":)" + value + R"(,"password":"b"})";
    auto login = read_json<Login>(std::string_view(json));
    ASSERT_TRUE(login) << json << ": " << login.error().description;
    EXPECT_EQ(*login, (Login{"a", "b"})) << json;
    // Under a known key the value has to be a string that decodes: the numbers, the array and the
    // object fail by type, the lone surrogates by decoding.
    EXPECT_FALSE(read_json<Login>(R"({"username":"a","password":)" + value + "}")) << value;
  }
  // A key that does not decode is no known key.
  EXPECT_EQ(read_json<Login>(std::string_view(R"({"\ud800":1,"username":"a","password":"b"})")),
            (Login{"a", "b"}));
  // The syntax of a skipped value still counts.
  for (const char* value : {"1e", "01", "-", "1.", "\"\\ud80\"", "\"\\x\"", "[1,]", "tru",
                            "\"\xC3\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\""}) {
    // Skipping still checks escapes, number syntax and UTF-8. The last two strings are a surrogate
    // (U+D800) encoded as UTF-8 and a code point just above U+10FFFF, and UTF-8 allows neither.
    EXPECT_FALSE(
        read_json<Login>(R"({"username":"a","x":)" + std::string(value) + R"(,"password":"b"})"))
        << value;
  }
}

TEST(RecordJson, GameTicketSkipsNestedExtraMembers) {
  auto ticket = read_json<GameTicket>(std::string_view(
      R"({"ticket":"ab","extra":{"a":[[1,2],{"b":[]}],"c":{}},"username":"pobbin"})"));
  ASSERT_TRUE(ticket) << ticket.error().description;
  EXPECT_EQ(*ticket, (GameTicket{"pobbin", "ab"}));
  // For a GameTicket "password" is just an unknown member, so this record fails for want of a
  // ticket.
  EXPECT_FALSE(read_json<GameTicket>(std::string_view(R"({"username":"a","password":"b"})")));
}

TEST(RecordJson, ReadsFromAStream) {
  std::istringstream good(R"( {"username":"a","ticket":"b"} )"
                          "\n");
  EXPECT_EQ(read_json<GameTicket>(good), (GameTicket{"a", "b"}));
  // The stream is read on past the closing brace: whitespace may follow the record, but the x
  // makes it fail.
  std::istringstream trailing(R"({"username":"a","ticket":"b"} x)");
  EXPECT_FALSE(read_json<GameTicket>(trailing));
  std::istringstream cut(R"({"username":"a","tic)");
  EXPECT_FALSE(read_json<GameTicket>(cut));
}

}  // namespace
}  // namespace quillmere
