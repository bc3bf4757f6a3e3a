// The standard-input hand-off: one compact JSON record and a line feed, then nothing.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <system_error>

#include "quillmere/session.hpp"

namespace quillmere {

// Writes the record's compact JSON and one line feed to the descriptor, all of it or a failure.
// Nothing is closed here; the caller closes its end right after.
std::expected<void, std::error_code> send(int fd, const Login& record);
std::expected<void, std::error_code> send(int fd, const GameTicket& record);

struct ReceiveError {
  enum class Kind {
    Read,        // the stream's own read failed
    EndOfInput,  // no line feed within the limit, or the input ended first
    Invalid,     // the line is not a valid record
  };
  Kind kind;
  std::string description;  // for developers only
};

// Reads one line of at most `limit` bytes (line feed included) from the descriptor and reads the
// record from it. Bytes after the line feed are left unread for a later reader of the descriptor.
template <class Record>
std::expected<Record, ReceiveError> receive(int fd, std::size_t limit);

extern template std::expected<Login, ReceiveError> receive<Login>(int, std::size_t);
extern template std::expected<GameTicket, ReceiveError> receive<GameTicket>(int, std::size_t);

}  // namespace quillmere
