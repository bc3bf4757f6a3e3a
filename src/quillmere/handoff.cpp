// The standard-input hand-off. receive() reads one byte at a time: a pipe cannot be peeked or
// pushed back, and whatever follows the line feed belongs to the next reader of the descriptor.
#include "quillmere/handoff.hpp"

#include <cstdint>
#include <span>
#include <string>

#include "quillmere/posix_io.hpp"

namespace quillmere {

namespace {

std::expected<void, std::error_code> write_line(int fd, std::string line) {
  line += '\n';
  return posix::write_all(fd, line);
}

}  // namespace

std::expected<void, std::error_code> send(int fd, const Login& record) {
  return write_line(fd, write_json(record));
}

std::expected<void, std::error_code> send(int fd, const GameTicket& record) {
  return write_line(fd, write_json(record));
}

template <class Record>
std::expected<Record, ReceiveError> receive(int fd, std::size_t limit) {
  std::string line;
  while (line.size() < limit && (line.empty() || line.back() != '\n')) {
    std::uint8_t c = 0;
    const auto n = posix::read_some(fd, std::span(&c, 1));
    if (!n) return std::unexpected(ReceiveError{ReceiveError::Kind::Read, n.error().message()});
    if (*n == 0) break;
    line += static_cast<char>(c);
  }
  if (line.empty() || line.back() != '\n') {
    return std::unexpected(
        ReceiveError{ReceiveError::Kind::EndOfInput, line.size() >= limit
                                                         ? "no line feed within the limit"
                                                         : "the input ended before a line feed"});
  }
  auto record = read_json<Record>(std::string_view(line));
  if (!record) {
    return std::unexpected(ReceiveError{ReceiveError::Kind::Invalid, record.error().description});
  }
  return std::move(*record);
}

template std::expected<Login, ReceiveError> receive<Login>(int, std::size_t);
template std::expected<GameTicket, ReceiveError> receive<GameTicket>(int, std::size_t);

}  // namespace quillmere
