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
#include <utility>
#include <variant>
#include <vector>

#include "accounts/attempts.hpp"
#include "accounts/early_refusals.hpp"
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

// A sign-in or an account creation as it was read: the login its body held, the address group it
// came from, and once admitted its places among the sign-ins in hand, held until it is answered.
class Attempt {
 public:
  enum class Kind { SignIn, Create };

  // Whether it waits for a place among those in hand: admit it again shortly.
  bool waiting() const { return !places_ && line_; }

 private:
  friend class Accounts;
  Attempt(Kind kind, std::string name, std::string password, std::string group)
      : kind_(kind),
        name_(std::move(name)),
        password_(std::move(password)),
        group_(std::move(group)) {}

  Kind kind_;
  std::string name_;
  std::string password_;
  std::string group_;
  std::vector<std::string> early_;        // the counters a refusal of the store holds early
  std::vector<InHand::Share> shares_;     // its name's and its address group's
  std::optional<InHand::Places> places_;  // in hand: admitted
  std::optional<InHand::Places> line_;    // waiting for a place
};

class Accounts {
 public:
  // Sign-ins (or account creations) of one name or from one address group that may wait for a
  // place in hand at once; beyond them a flood is answered 429 at once.
  static constexpr std::size_t MOST_WAITING = 64;

  // Up to `hashes_running` password hashes at once and `hashes_waiting` queued for a turn;
  // tickets and attempt windows by `clock`.
  Accounts(Store& store, std::chrono::seconds ticket_lifetime, std::size_t hashes_running,
           std::size_t hashes_waiting, attempts::Limits limits = {}, UnixClock clock = unix_now);

  // POST /session and POST /register come in three steps; the first two are cheap, never block
  // and never ask the store, so that they run on the I/O thread before any work is queued and
  // what they refuse takes no worker.
  // First, the request body and the client's address as text: 400 for a body that is no login.
  std::variant<Answer, Attempt> read(Attempt::Kind kind, std::string_view body,
                                     std::string_view client);
  // Second, 429 when the store has just said that a counter the attempt needs is full, or when
  // its name or address group has as many sign-ins in hand as may succeed in a minute and
  // MOST_WAITING more waiting. Else none: the attempt is admitted, or waits (waiting(): admit
  // it again shortly).
  std::optional<Answer> admit(Attempt& attempt);
  // Third, for an admitted attempt: safe to call from many threads at once; may block for a
  // password hash and the store (never call it on an event loop thread). Answers
  // 200/401/409/429, 503 when too many hashes are waiting, 500.
  Answer finish(Attempt attempt);
  // The three in one call, for a caller that may block anyway.
  Answer sign_in(std::string_view body, std::string_view client);
  Answer create(std::string_view body, std::string_view client);

  // The player holding the bearer ticket of an "Authorization" header value, if valid now.
  std::optional<std::string> ticket_holder(std::string_view authorization);
  // The holder and the time left of a ticket as a game server hands it over (64 hex digits).
  std::optional<HeldTicket> held_ticket(std::string_view ticket);

 private:
  Answer check_sign_in(const Attempt& attempt);
  Answer add_account(const Attempt& attempt);
  // 429, with the wait until every full one of the counters has room again; each full one is
  // remembered, so that the attempts after it are refused without the store.
  Answer too_many(std::span<const Counter> counters, std::int64_t now);

  Store& store_;
  std::chrono::seconds ticket_lifetime_;
  attempts::Limits limits_;
  HashSlots hash_slots_;
  UnixClock clock_;
  KnownFull known_full_;
  InHand in_hand_;
  InHand waiting_;
};

}  // namespace service
