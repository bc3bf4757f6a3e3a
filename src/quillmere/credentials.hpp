// The credential rules: player names, passwords, the stricter rule for a new account's password,
// and the shape of a session ticket. One home for the launcher's forms, the saved login, the
// service and its tools. No state, no input or output.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmere {

// Most bytes a player name and a password hold.
inline constexpr std::size_t USERNAME_LIMIT = 20;
inline constexpr std::size_t PASSWORD_LIMIT = 96;
// Fewest bytes of a new account's password.
inline constexpr std::size_t NEW_PASSWORD_MINIMUM = 8;

// The characters of a player name: A-Z, a-z, 0-9 and "_".
constexpr bool username_character(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
// The characters of a password: printable ASCII, 0x20 (space) to 0x7E.
constexpr bool password_character(char32_t c) {
  return c >= 0x20 && c <= 0x7E;
}

// Player names: 1 to USERNAME_LIMIT bytes, each a username_character.
bool username_ok(std::string_view name);
// Passwords: 1 to PASSWORD_LIMIT bytes, each a password_character. Nothing is trimmed.
bool password_ok(std::string_view password);
// A new account's password: password_ok, at least NEW_PASSWORD_MINIMUM bytes, and not only
// whitespace.
bool new_password_ok(std::string_view password);

// Session credentials as sign-in hands them out: exactly 64 hexadecimal digits (either case).
bool ticket_ok(std::string_view ticket);

}  // namespace quillmere
