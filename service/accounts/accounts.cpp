#include "accounts/accounts.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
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

// A share of the sign-ins in hand: as many at once as may succeed in a minute, so that a player
// or an address that keeps within its limits is never held back by it, and one that floods
// takes no more of the workers than it could ever be answered 200 for.
InHand::Share in_hand_share(const Counter& successes) {
  return {.key = successes.key,
          .most = static_cast<std::size_t>(std::max<std::int64_t>(successes.limit, 1))};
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
  // One read of the counters: the full ones are remembered (room again already, or unknown:
  // nothing to remember).
  const std::vector<std::int64_t> ends = store_.full_until(counters, now);
  std::int64_t longest = 1;
  for (std::size_t i = 0; i < counters.size(); ++i) {
    if (ends[i] <= now) continue;
    known_full_.full(counters[i].key, ends[i], now);
    longest = std::max(longest, ends[i] - now);
  }
  return {.status = 429, .body = {}, .retry_after = longest};
}

std::variant<Answer, Attempt> Accounts::read(Attempt::Kind kind, std::string_view body,
                                             std::string_view client) {
  auto login = read_login(body);
  const bool create = kind == Attempt::Kind::Create;
  if (!login || (create && !quillmere::new_password_ok(login->password))) return status(400);
  Attempt attempt(kind, std::move(login->username), std::move(login->password),
                  attempts::address_group(client));
  const std::string& name = attempt.name_;
  const std::string& group = attempt.group_;
  const Counter of_address = attempts::successes_of_address(group, limits_);
  // The counters whose refusal does not depend on what only the store knows. The count per name
  // across addresses is not among them: whether it applies depends on the addresses the player
  // used before.
  attempt.shares_ = {in_hand_share(of_address)};
  if (create) {
    attempt.early_ = {attempts::address(group).key, attempts::accounts(group).key};
  } else {
    const Counter of_name = attempts::successes_of_name(name, limits_);
    attempt.early_ = {attempts::pair(name, group).key, attempts::address(group).key, of_name.key,
                      of_address.key};
    attempt.shares_.push_back(in_hand_share(of_name));
  }
  return attempt;
}

std::optional<Answer> Accounts::admit(Attempt& attempt) {
  if (attempt.places_) return std::nullopt;
  if (const auto wait = known_full_.wait(attempt.early_, clock_())) {
    attempt.line_.reset();
    return Answer{.status = 429, .body = {}, .retry_after = *wait};
  }
  if (auto places = in_hand_.take(attempt.shares_)) {
    attempt.places_ = std::move(places);
    attempt.line_.reset();
    return std::nullopt;
  }
  if (attempt.line_) return std::nullopt;
  std::vector<InHand::Share> line = attempt.shares_;
  for (InHand::Share& share : line) share.most = MOST_WAITING;
  attempt.line_ = waiting_.take(line);
  if (attempt.line_) return std::nullopt;
  return Answer{.status = 429, .body = {}, .retry_after = 1};
}

Answer Accounts::finish(Attempt attempt) {
  if (!attempt.places_) return status(500);  // never admitted: a fault of the caller
  return attempt.kind_ == Attempt::Kind::Create ? add_account(attempt) : check_sign_in(attempt);
}

namespace {

Answer all_steps(Accounts& accounts, Attempt::Kind kind, std::string_view body,
                 std::string_view client) {
  auto read = accounts.read(kind, body, client);
  if (auto* answered = std::get_if<Answer>(&read)) return std::move(*answered);
  Attempt& attempt = std::get<Attempt>(read);
  for (;;) {
    if (auto refused = accounts.admit(attempt)) return std::move(*refused);
    if (!attempt.waiting()) return accounts.finish(std::move(attempt));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Answer Accounts::sign_in(std::string_view body, std::string_view client) {
  return all_steps(*this, Attempt::Kind::SignIn, body, client);
}

Answer Accounts::create(std::string_view body, std::string_view client) {
  return all_steps(*this, Attempt::Kind::Create, body, client);
}

Answer Accounts::check_sign_in(const Attempt& attempt) {
  const std::string& name = attempt.name_;
  const std::string& group = attempt.group_;
  const auto known = store_.known_address(name, group);
  if (!known) return status(500);
  const auto counters = attempts::sign_in(name, group, *known);
  const auto successes = attempts::successes(name, group, limits_);
  // A player or an address that has had its fill of sign-ins is told so before any hash.
  const auto room = store_.room(successes, clock_());
  if (!room) return status(500);
  if (!*room) return too_many(successes, clock_());
  const auto reserved = store_.reserve(counters, clock_());
  if (reserved == Store::Reserved::Refused) return too_many(counters, clock_());
  if (const auto refusal = refused(reserved)) return status(*refusal);
  Reservation reservation(store_, attempts::keys(counters));
  // All of them had room: whatever was remembered of them is past.
  known_full_.forget(attempts::keys(successes));
  known_full_.forget(reservation.keys());

  const auto stored = store_.password_of(name);
  if (!stored) return status(500);
  std::optional<std::string> rehashed;
  {
    const auto turn = hash_slots_.enter();
    if (!turn) return status(503);
    bool matches = false;
    if (*stored) {
      matches = password_matches(attempt.password_, **stored);
    } else {
      spend_a_check(attempt.password_);  // an unknown name costs what a wrong password costs
    }
    if (!matches) {
      reservation.settle();  // the failure counts
      return status(401);
    }
    if (needs_rehash(**stored)) rehashed = hash_password(attempt.password_);
  }

  const std::int64_t now = clock_();
  const auto ticket = make_ticket(name, now, ticket_lifetime_);
  if (!ticket) return status(500);
  switch (store_.signed_in(ticket->stored, group, successes, reservation.keys(), rehashed, now)) {
    case Store::Reserved::Reserved:
      reservation.settle();
      return ticket_answer(name, ticket->text);
    case Store::Reserved::Refused:  // others signed in meanwhile and took the last of the room
      return too_many(successes, now);
    case Store::Reserved::Failed:
      return status(500);
  }
  return status(500);
}

Answer Accounts::add_account(const Attempt& attempt) {
  const std::string& name = attempt.name_;
  const std::string& group = attempt.group_;
  const std::vector<Counter> counters{attempts::address(group), attempts::accounts(group)};
  const auto reserved = store_.reserve(counters, clock_());
  if (reserved == Store::Reserved::Refused) return too_many(counters, clock_());
  if (const auto refusal = refused(reserved)) return status(*refusal);
  Reservation reservation(store_, attempts::keys(counters));
  known_full_.forget(reservation.keys());

  std::optional<std::string> hash;
  {
    const auto turn = hash_slots_.enter();
    if (!turn) return status(503);
    hash = hash_password(attempt.password_);
  }
  const std::int64_t now = clock_();
  const auto ticket = make_ticket(name, now, ticket_lifetime_);
  if (!hash || !ticket) return status(500);
  // A new account counts towards the accounts of the address and gives back the failure it
  // reserved; a taken name is a failure of the address and no account.
  const std::vector<std::string> release{counters[0].key};
  switch (store_.add_player(name, *hash, &ticket->stored, release, now, group)) {
    case Store::Added::Added:
      reservation.settle();
      return ticket_answer(name, ticket->text);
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
