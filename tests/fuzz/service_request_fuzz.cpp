// What the service reads from a request before it touches its store: the Login body with the
// credential rules, the bearer ticket of the Authorization header, and the release name of a
// path, the only part of a request that ever reaches the file system.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "accounts/tickets.hpp"
#include "http/routes.hpp"
#include "quillmere/session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (const auto login = quillmere::read_json<quillmere::Login>(bytes)) {
    (void)quillmere::username_ok(login->username);
    (void)quillmere::password_ok(login->password);
  }

  if (const auto ticket = service::bearer_ticket(bytes)) {
    // A view into the header text, and only ever a ticket's shape.
    if (ticket->data() < bytes.data() || ticket->data() + ticket->size() > bytes.data() + size)
      std::abort();
    if (!quillmere::ticket_ok(*ticket)) std::abort();
  }

  if (service::release_name_ok(bytes)) {
    // A name that maps to a file never leaves the releases folder.
    if (bytes.empty() || bytes.front() == '.' ||
        bytes.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
      std::abort();
  }
  return 0;
}
