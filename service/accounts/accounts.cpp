#include "accounts/accounts.hpp"

#include <utility>
#include <vector>

#include "accounts/attempts.hpp"
#include "accounts/password.hpp"
#include "accounts/tickets.hpp"
#include "quillmere/credentials.hpp"
#include "quillmere/session.hpp"

namespace service {

namespace {

Answer status(int code) {
  return {.status = code, .body = {}};
}

// Reservations taken from the attempt counters. Unless the attempt is settled (a success given
// back in its own transaction, or a failure that counts), they go back when this ends, so that a
// refusal for want of resources never counts against a player.
class Reservation {
 public:
  Reservation(Store& store, std::vector<std::string> keys)
      : store_(store), keys_(std::move(keys)) {}
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() {
    if (!keys_.empty()) static_cast<void>(store_.release(keys_));
  }
  const std::vector<std::string>& keys() const { return keys_; }
  // Keeps `kept` as they are and gives back only the rest.
  void keep(std::string_view kept) { std::erase(keys_, kept); }
  void settle() { keys_.clear(); }

 private:
  Store& store_;
  std::vector<std::string> keys_;
};

std::optional<quillmere::Login> read_login(std::string_view body) {
  auto login = quillmere::read_json<quillmere::Login>(body);
  if (!login || !quillmere::username_ok(login->username) ||
      !quillmere::password_ok(login->password)) {
    return std::nullopt;
  }
  return std::move(*login);
}

struct NewTicket {
  std::string text;
  StoredTicket stored;
};

std::optional<NewTicket> make_ticket(const std::string& name, std::int64_t now,
                                     std::chrono::seconds lifetime) {
  auto ticket = new_ticket();
  if (!ticket) return std::nullopt;
  std::string digest = ticket_digest(*ticket);
  if (digest.empty()) return std::nullopt;
  return NewTicket{
      .text = std::move(*ticket),
      .stored = {.digest = std::move(digest), .name = name, .expires = now + lifetime.count()}};
}

Answer ticket_answer(const std::string& name, const std::string& ticket) {
  return {.status = 200, .body = quillmere::write_json(quillmere::GameTicket{name, ticket})};
}

// The status that ends a request whose attempt could not be reserved; none when it was.
std::optional<int> refused(Store::Reserved reserved) {
  switch (reserved) {
    case Store::Reserved::Reserved:
      return std::nullopt;
    case Store::Reserved::Refused:
      return 429;
    case Store::Reserved::Failed:
      return 500;
  }
  return 500;
}

}  // namespace

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Accounts::Accounts(Store& store, std::chrono::seconds ticket_lifetime, std::size_t hashes_running,
                   std::size_t hashes_waiting, attempts::Limits limits, UnixClock clock)
    : store_(store),
      ticket_lifetime_(ticket_lifetime),
      limits_(limits),
      hash_slots_(hashes_running, hashes_waiting),
      clock_(std::move(clock)) {}

Answer Accounts::too_many(std::span<const Counter> counters, std::int64_t now) {
  return {.status = 429, .body = {}, .retry_after = store_.wait(counters, now)};
}

Answer Accounts::sign_in(std::string_view body, std::string_view client) {
  const auto login = read_login(body);
  if (!login) return status(400);
  const std::string group = attempts::address_group(client);
  const auto known = store_.known_address(login->username, group);
  if (!known) return status(500);
  const auto counters = attempts::sign_in(login->username, group, *known);
  const auto successes = attempts::successes(login->username, group, limits_);
  // A player or an address that has had its fill of sign-ins is told so before any hash.
  const auto room = store_.room(successes, clock_());
  if (!room) return status(500);
  if (!*room) return too_many(successes, clock_());
  const auto reserved = store_.reserve(counters, clock_());
  if (reserved == Store::Reserved::Refused) return too_many(counters, clock_());
  if (const auto refusal = refused(reserved)) return status(*refusal);
  Reservation reservation(store_, attempts::keys(counters));

  const auto stored = store_.password_of(login->username);
  if (!stored) return status(500);
  std::optional<std::string> rehashed;
  {
    const auto turn = hash_slots_.enter();
    if (!turn) return status(503);
    bool matches = false;
    if (*stored) {
      matches = password_matches(login->password, **stored);
    } else {
      spend_a_check(login->password);  // an unknown name costs what a wrong password costs
    }
    if (!matches) {
      reservation.settle();  // the failure counts
      return status(401);
    }
    if (needs_rehash(**stored)) rehashed = hash_password(login->password);
  }

  const std::int64_t now = clock_();
  const auto ticket = make_ticket(login->username, now, ticket_lifetime_);
  if (!ticket) return status(500);
  switch (store_.signed_in(ticket->stored, group, successes, reservation.keys(), rehashed, now)) {
    case Store::Reserved::Reserved:
      reservation.settle();
      return ticket_answer(login->username, ticket->text);
    case Store::Reserved::Refused:  // others signed in meanwhile and took the last of the room
      return too_many(successes, now);
    case Store::Reserved::Failed:
      return status(500);
  }
  return status(500);
}

Answer Accounts::create(std::string_view body, std::string_view client) {
  const auto login = read_login(body);
  if (!login || !quillmere::new_password_ok(login->password)) return status(400);
  const std::string group = attempts::address_group(client);
  const std::vector<Counter> counters{attempts::address(group), attempts::accounts(group)};
  const auto reserved = store_.reserve(counters, clock_());
  if (reserved == Store::Reserved::Refused) return too_many(counters, clock_());
  if (const auto refusal = refused(reserved)) return status(*refusal);
  Reservation reservation(store_, attempts::keys(counters));

  std::optional<std::string> hash;
  {
    const auto turn = hash_slots_.enter();
    if (!turn) return status(503);
    hash = hash_password(login->password);
  }
  const std::int64_t now = clock_();
  const auto ticket = make_ticket(login->username, now, ticket_lifetime_);
  if (!hash || !ticket) return status(500);
  // A new account counts towards the accounts of the address and gives back the failure it
  // reserved; a taken name is a failure of the address and no account.
  const std::vector<std::string> release{counters[0].key};
  switch (store_.add_player(login->username, *hash, &ticket->stored, release, now, group)) {
    case Store::Added::Added:
      reservation.settle();
      return ticket_answer(login->username, ticket->text);
    case Store::Added::Taken:
      reservation.keep(counters[0].key);
      return status(409);
    case Store::Added::Failed:
      return status(500);
  }
  return status(500);
}

std::optional<std::string> Accounts::ticket_holder(std::string_view authorization) {
  const auto ticket = bearer_ticket(authorization);
  if (!ticket) return std::nullopt;
  return store_.ticket_holder(ticket_digest(*ticket), clock_());
}

std::optional<HeldTicket> Accounts::held_ticket(std::string_view ticket) {
  const std::int64_t now = clock_();
  auto held = store_.ticket(ticket_digest(ticket), now);
  if (!held) return std::nullopt;
  return HeldTicket{.name = std::move(held->name), .seconds_left = held->expires - now};
}

}  // namespace service
