/*
 * Turns a request body and a client address into a status and, on success, a JSON ticket answer.
 * Signing in and creating an account both parse and validate the login, consult the shared attempt
 * counter, do the password work and end in the same ticket-issuing step. The store receives a
 * ticket's digest, and a later bearer header is resolved by digesting its ticket again.
 */
#include "accounts.hpp"

#include <algorithm>

#include "password.hpp"
#include "quillmere/session.hpp"
#include "tickets.hpp"

namespace service {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Ticket times use the system clock, while the attempt counter runs on SteadyClock; the two scales
// must not be mixed.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// New accounts need a password of 8 bytes or more that is not only spaces (the only whitespace
// a valid password can hold).
bool account_password_ok(std::string_view password) {
  // Eight spaces fail, while one letter followed by seven spaces passes.
  return password.size() >= 8 &&
         !std::all_of(password.begin(), password.end(), [](char c) { return c == ' '; });
}

}  // namespace

Accounts::Accounts(Store& store, std::chrono::seconds ticket_lifetime)
    : store_(store), ticket_lifetime_(ticket_lifetime) {}

Answer Accounts::issue_ticket(const std::string& name) {
  const auto ticket = new_ticket();
  const std::string digest = ticket ? ticket_digest(*ticket) : std::string();
  const std::int64_t now = unix_now();
  // An empty digest means digesting failed, so nothing is stored. With now at 1000 and a lifetime
  // of 900 seconds, the expiry passed is 1900.
  if (!ticket || digest.empty() ||
      !store_.add_ticket(digest, name, now, now + ticket_lifetime_.count())) {
    return {.status = 500, .body = {}};
  }
  return {.status = 200, .body = quillmere::write_json(quillmere::GameTicket{name, *ticket})};
}

Answer Accounts::sign_in(std::string_view body, std::string_view client) {
  const auto login = quillmere::read_json<quillmere::Login>(body);
  if (!login || !quillmere::username_ok(login->username) ||
      !quillmere::password_ok(login->password)) {
    return {.status = 400, .body = {}};
  }
  // Asked before the store lookup and the password check, so a blocked attempt costs neither.
  if (attempts_.blocked(login->username, client, SteadyClock::now())) {
    return {.status = 429, .body = {}};
  }
  const auto stored = store_.password_of(login->username);
  bool matches = false;
  if (stored) {
    matches = password_matches(login->password, *stored);
  } else {
    spend_a_check(login->password);  // an unknown name costs what a wrong password costs
  }
  if (!matches) {
    // Only a failed password check counts here; malformed and blocked requests have already
    // returned.
    attempts_.failed(login->username, client, SteadyClock::now());
    return {.status = 401, .body = {}};
  }
  return issue_ticket(login->username);
}

Answer Accounts::create(std::string_view body, std::string_view client) {
  const auto login = quillmere::read_json<quillmere::Login>(body);
  if (!login || !quillmere::username_ok(login->username) ||
      !quillmere::password_ok(login->password) || !account_password_ok(login->password)) {
    return {.status = 400, .body = {}};
  }
  if (attempts_.blocked(login->username, client, SteadyClock::now())) {
    return {.status = 429, .body = {}};
  }
  const auto hash = hash_password(login->password);
  if (!hash) return {.status = 500, .body = {}};
  switch (store_.add_player(login->username, *hash)) {
    case Store::Added::Added:
      break;
    case Store::Added::Taken:
      // A taken name counts against the client alone, so the name's owner is not charged for it.
      attempts_.failed_address(client, SteadyClock::now());
      return {.status = 409, .body = {}};
    case Store::Added::Failed:
      return {.status = 500, .body = {}};
  }
  return issue_ticket(login->username);
}

std::optional<std::string> Accounts::ticket_holder(std::string_view authorization) {
  const auto ticket = bearer_ticket(authorization);
  if (!ticket) return std::nullopt;
  return store_.ticket_holder(ticket_digest(*ticket), unix_now());
}

}  // namespace service
