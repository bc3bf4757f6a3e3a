#include "quillmere/credentials.hpp"

#include <algorithm>

#include "quillmere/hex.hpp"

namespace quillmere {

bool username_ok(std::string_view name) {
  return !name.empty() && name.size() <= USERNAME_LIMIT &&
         std::all_of(name.begin(), name.end(),
                     [](char c) { return username_character(static_cast<unsigned char>(c)); });
}

bool password_ok(std::string_view password) {
  return !password.empty() && password.size() <= PASSWORD_LIMIT &&
         std::all_of(password.begin(), password.end(),
                     [](char c) { return password_character(static_cast<unsigned char>(c)); });
}

bool new_password_ok(std::string_view password) {
  // Of the whitespace characters only the space is a password character, but the rule is the
  // general one: a password of blanks alone is refused.
  const bool only_whitespace = std::all_of(password.begin(), password.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  });
  return password_ok(password) && password.size() >= NEW_PASSWORD_MINIMUM && !only_whitespace;
}

bool ticket_ok(std::string_view ticket) {
  return hex_digits(ticket, HEX_64);
}

}  // namespace quillmere
