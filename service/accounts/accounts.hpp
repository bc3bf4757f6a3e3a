// Sign-in and account creation, free of any transport: the request body and the client's address
// in, a status and the ticket answer out. Also the ticket check that guards the releases.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "accounts/attempts.hpp"
#include "accounts/hash_slots.hpp"
#include "store/store.hpp"

namespace service {

struct Answer {
  int status = 500;
  std::string body;              // the GameTicket JSON on 200, else empty
  std::int64_t retry_after = 0;  // on 429: seconds until the attempt would be taken
};

// The seconds since 1970 by the system clock; tests hand Accounts a clock of their own.
using UnixClock = std::function<std::int64_t()>;
std::int64_t unix_now();

// The player a valid ticket belongs to, and the seconds it has left.
struct HeldTicket {
  std::string name;
  std::int64_t seconds_left = 0;
};

class Accounts {
 public:
  // Up to `hashes_running` password hashes at once and `hashes_waiting` queued for a turn;
  // tickets and attempt windows by `clock`.
  Accounts(Store& store, std::chrono::seconds ticket_lifetime, std::size_t hashes_running,
           std::size_t hashes_waiting, attempts::Limits limits = {}, UnixClock clock = unix_now);

  // POST /session and POST /register: the request body and the client's address as text.
  // Safe to call from many threads at once; may block for a password hash (never call it on an
  // event loop thread). Answers 200/400/401/409/429, 503 when too many hashes are waiting, 500.
  Answer sign_in(std::string_view body, std::string_view client);
  Answer create(std::string_view body, std::string_view client);

  // The player holding the bearer ticket of an "Authorization" header value, if valid now.
  std::optional<std::string> ticket_holder(std::string_view authorization);
  // The holder and the time left of a ticket as a game server hands it over (64 hex digits).
  std::optional<HeldTicket> held_ticket(std::string_view ticket);

 private:
  // 429, with the wait until every full one of the counters has room again.
  Answer too_many(std::span<const Counter> counters, std::int64_t now);

  Store& store_;
  std::chrono::seconds ticket_lifetime_;
  attempts::Limits limits_;
  HashSlots hash_slots_;
  UnixClock clock_;
};

}  // namespace service
