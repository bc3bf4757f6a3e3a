// The session records shared by the launcher and the programs it starts, and their compact JSON
// form; the credential rules are in credentials.hpp. No state, no input or output.
#pragma once

#include <expected>
#include <istream>
#include <string>
#include <string_view>

#include "quillmere/credentials.hpp"

namespace quillmere {

// The credentials of one player, as typed, read from standard input or taken from the keychain.
struct Login {
  std::string username;
  std::string password;
  bool operator==(const Login&) const = default;
};

// A signed-in session as the sign-in service returns it.
struct GameTicket {
  std::string username;
  std::string ticket;
  bool operator==(const GameTicket&) const = default;
};

// A record that did not read. The description is for developers; no caller shows it.
struct ReadError {
  std::string description;
};

// Compact JSON, keys in field order, standard escaping; no line feed at the end.
std::string write_json(const Login& login);
std::string write_json(const GameTicket& ticket);

// Reads one record from a complete buffer: an object (unknown members skipped, known keys once
// each, string values) or an array of exactly two strings, with only whitespace around it.
template <class Record>
std::expected<Record, ReadError> read_json(std::string_view bytes);
// The same rules over a stream: the value must end before the stream does, and only whitespace
// may follow it up to the end of the stream.
template <class Record>
std::expected<Record, ReadError> read_json(std::istream& stream);

extern template std::expected<Login, ReadError> read_json<Login>(std::string_view);
extern template std::expected<GameTicket, ReadError> read_json<GameTicket>(std::string_view);
extern template std::expected<Login, ReadError> read_json<Login>(std::istream&);
extern template std::expected<GameTicket, ReadError> read_json<GameTicket>(std::istream&);

}  // namespace quillmere
