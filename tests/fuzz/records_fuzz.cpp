// Session records from outside: the keychain, the sign-in answer and standard input. Whatever
// reads must write back to bytes that read to the same record, and both rules must not crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quillmere/session.hpp"

namespace {
template <class Record>
void check(std::string_view bytes) {
  auto record = quillmere::read_json<Record>(bytes);
  if (!record) return;
  auto again = quillmere::read_json<Record>(quillmere::write_json(*record));
  if (!again || !(*again == *record)) std::abort();
  quillmere::username_ok(record->username);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check<quillmere::Login>(bytes);
  check<quillmere::GameTicket>(bytes);
  quillmere::password_ok(bytes);
  return 0;
}
