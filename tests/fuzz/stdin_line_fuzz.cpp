// The standard-input hand-off line, read through a real pipe as the launcher and the game read
// it: a record comes back only from a line that ends within the limit.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "quillmere/handoff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;  // stays within one pipe buffer, so the write never blocks
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  if (size > 0 && ::write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fds[1]);
  constexpr std::size_t limit = 1024;
  auto ticket = quillmere::receive<quillmere::GameTicket>(fds[0], limit);
  ::close(fds[0]);
  if (ticket) {
    std::string line(reinterpret_cast<const char*>(data), size);
    auto end = line.find('\n');
    if (end == std::string::npos || end >= limit) std::abort();
  }
  return 0;
}
