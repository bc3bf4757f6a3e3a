#include "store/store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "store/backend.hpp"

namespace service {

namespace {

// Rolls back unless committed, so that every early return leaves the database as it was.
class Transaction {
 public:
  explicit Transaction(Connection& connection, Durability durability = Durability::Full)
      : connection_(connection), open_(connection.begin(durability)) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (open_) static_cast<void>(connection_.run("ROLLBACK"));
  }
  bool open() const { return open_; }
  bool commit() {
    open_ = false;
    return connection_.run("COMMIT").ok();
  }

 private:
  Connection& connection_;
  bool open_;
};

// One reservation from a counter when it has room; a counter whose window has passed starts
// again at one. The row is locked by the statement itself, so two callers can never both take
// the last reservation. No row comes back when the counter is full.
constexpr std::string_view RESERVE = R"SQL(
INSERT INTO attempts (key, count, until) VALUES ($1, 1, CAST($2 AS BIGINT) + CAST($3 AS BIGINT))
ON CONFLICT (key) DO UPDATE SET
  count = CASE WHEN attempts.until <= $2 THEN 1 ELSE attempts.count + 1 END,
  until = CASE WHEN attempts.until <= $2 THEN CAST($2 AS BIGINT) + CAST($3 AS BIGINT)
               ELSE attempts.until END
WHERE attempts.until <= $2 OR attempts.count < $4
RETURNING count
)SQL";

// A ticket counts only while its player exists and is not disabled: a sign-in that was under
// way while an operator disabled the player cannot leave a working ticket behind.
constexpr std::string_view HELD_TICKET = R"SQL(
SELECT tickets.name, tickets.expires FROM tickets JOIN players ON players.name = tickets.name
WHERE tickets.digest = $1 AND tickets.expires > $2 AND players.disabled = 0
)SQL";

constexpr std::string_view RELEASE =
    "UPDATE attempts SET count = count - 1 WHERE key = $1 AND count > 0";

bool release_in(Connection& connection, std::span<const std::string> keys) {
  for (const std::string& key : keys) {
    if (!connection.run(RELEASE, {key}).ok()) return false;
  }
  return true;
}

// When a ticket is made or an address seen, in microseconds: it orders a player's tickets and
// addresses, so it must tell apart sign-ins within one second (the expiry and `now` do not).
std::int64_t microseconds_now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The new ticket, and the end of the player's oldest ones beyond LIVE_TICKETS (the new one always
// stays, whatever the clock says of the others).
constexpr std::string_view OLDEST_TICKETS = R"SQL(
DELETE FROM tickets WHERE name = $1 AND digest <> $2 AND digest NOT IN (
  SELECT digest FROM tickets WHERE name = $1 AND digest <> $2
  ORDER BY made DESC, digest LIMIT $3)
)SQL";

bool add_ticket_in(Connection& connection, const StoredTicket& ticket) {
  return connection
             .run("INSERT INTO tickets (digest, name, expires, made) VALUES ($1, $2, $3, $4)",
                  {ticket.digest, ticket.name, ticket.expires, microseconds_now()})
             .ok() &&
         connection.run(OLDEST_TICKETS, {ticket.name, ticket.digest, LIVE_TICKETS - 1}).ok();
}

// The address group a player just signed in from, and only the last KNOWN_ADDRESSES of them.
constexpr std::string_view REMEMBER_ADDRESS = R"SQL(
INSERT INTO sign_in_addresses (name, address, seen) VALUES ($1, $2, $3)
ON CONFLICT (name, address) DO UPDATE SET seen = excluded.seen
)SQL";
constexpr std::string_view OLDEST_ADDRESSES = R"SQL(
DELETE FROM sign_in_addresses WHERE name = $1 AND address <> $2 AND address NOT IN (
  SELECT address FROM sign_in_addresses WHERE name = $1 AND address <> $2
  ORDER BY seen DESC, address LIMIT $3)
)SQL";

bool remember_address_in(Connection& connection, std::string_view name, std::string_view group) {
  if (group.empty()) return true;
  return connection.run(REMEMBER_ADDRESS, {name, group, microseconds_now()}).ok() &&
         connection.run(OLDEST_ADDRESSES, {name, group, KNOWN_ADDRESSES - 1}).ok();
}

// The counter's count and the end of its window; none when it has no row.
constexpr std::string_view COUNTER = "SELECT count, until FROM attempts WHERE key = $1";

}  // namespace

Store::Store(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
Store::~Store() = default;

Store::Added Store::add_player(std::string_view name, std::string_view password_hash,
                               const StoredTicket* ticket, std::span<const std::string> release,
                               std::int64_t now, std::string_view group) {
  auto connection = backend_->lease();
  Transaction transaction(*connection);
  if (!transaction.open()) return Added::Failed;
  const Rows inserted = connection->run("INSERT INTO players (name, password) VALUES ($1, $2)",
                                        {name, password_hash});
  if (inserted.outcome == Rows::Outcome::Duplicate) return Added::Taken;
  if (!inserted.ok()) return Added::Failed;
  if (ticket != nullptr) {
    if (!connection->run("DELETE FROM tickets WHERE expires <= $1", {now}).ok() ||
        !add_ticket_in(*connection, *ticket) || !release_in(*connection, release) ||
        !remember_address_in(*connection, name, group)) {
      return Added::Failed;
    }
  }
  return transaction.commit() ? Added::Added : Added::Failed;
}

std::expected<std::optional<std::string>, StoreFailure> Store::password_of(std::string_view name) {
  auto connection = backend_->lease();
  // A disabled player reads as an unknown name: the same 401, at the same cost.
  const Rows found =
      connection->run("SELECT password FROM players WHERE name = $1 AND disabled = 0", {name});
  if (!found.ok()) return std::unexpected(StoreFailure{});
  if (found.rows.empty()) return std::nullopt;
  return found.rows[0][0];
}

// The counters only slow guessing down: losing their last changes to a power cut gives back a
// few attempts at most, so their transactions do not wait for the disk.
Store::Reserved Store::reserve(std::span<const Counter> counters, std::int64_t now) {
  auto connection = backend_->lease();
  Transaction transaction(*connection, Durability::Relaxed);
  if (!transaction.open()) return Reserved::Failed;
  for (const Counter& counter : counters) {
    const Rows taken = connection->run(RESERVE, {counter.key, now, counter.window, counter.limit});
    if (!taken.ok()) return Reserved::Failed;
    if (taken.rows.empty()) return Reserved::Refused;  // the rollback gives back the others
  }
  return transaction.commit() ? Reserved::Reserved : Reserved::Failed;
}

bool Store::release(std::span<const std::string> keys) {
  auto connection = backend_->lease();
  Transaction transaction(*connection, Durability::Relaxed);
  return transaction.open() && release_in(*connection, keys) && transaction.commit();
}

std::expected<bool, StoreFailure> Store::room(std::span<const Counter> counters, std::int64_t now) {
  auto connection = backend_->lease();
  for (const Counter& counter : counters) {
    const Rows found = connection->run(COUNTER, {counter.key});
    if (!found.ok()) return std::unexpected(StoreFailure{});
    if (!found.rows.empty() && std::stoll(found.rows[0][1]) > now &&
        std::stoll(found.rows[0][0]) >= counter.limit) {
      return false;
    }
  }
  return true;
}

std::int64_t Store::wait(std::span<const Counter> counters, std::int64_t now) {
  std::int64_t longest = 1;
  for (const std::int64_t until : full_until(counters, now)) {
    longest = std::max(longest, until - now);
  }
  return longest;
}

std::vector<std::int64_t> Store::full_until(std::span<const Counter> counters, std::int64_t now) {
  auto connection = backend_->lease();
  std::vector<std::int64_t> ends;
  ends.reserve(counters.size());
  for (const Counter& counter : counters) {
    const Rows found = connection->run(COUNTER, {counter.key});
    std::int64_t end = 0;
    if (found.ok() && !found.rows.empty()) {
      const std::int64_t until = std::stoll(found.rows[0][1]);
      if (until > now && std::stoll(found.rows[0][0]) >= counter.limit) end = until;
    }
    ends.push_back(end);
  }
  return ends;
}

std::expected<bool, StoreFailure> Store::known_address(std::string_view name,
                                                       std::string_view group) {
  auto connection = backend_->lease();
  const Rows found = connection->run(
      "SELECT 1 FROM sign_in_addresses WHERE name = $1 AND address = $2", {name, group});
  if (!found.ok()) return std::unexpected(StoreFailure{});
  return !found.rows.empty();
}

Store::Reserved Store::signed_in(const StoredTicket& ticket, std::string_view group,
                                 std::span<const Counter> successes,
                                 std::span<const std::string> release,
                                 std::optional<std::string_view> rehashed, std::int64_t now) {
  auto connection = backend_->lease();
  Transaction transaction(*connection);
  if (!transaction.open()) return Reserved::Failed;
  for (const Counter& counter : successes) {
    const Rows taken = connection->run(RESERVE, {counter.key, now, counter.window, counter.limit});
    if (!taken.ok()) return Reserved::Failed;
    if (taken.rows.empty()) return Reserved::Refused;  // the rollback undoes the others
  }
  // Expired tickets and counters are of no use to anyone; they go whenever a ticket is made.
  if (!connection->run("DELETE FROM tickets WHERE expires <= $1", {now}).ok() ||
      !connection->run("DELETE FROM attempts WHERE until <= $1", {now}).ok() ||
      !add_ticket_in(*connection, ticket) || !release_in(*connection, release) ||
      !remember_address_in(*connection, ticket.name, group)) {
    return Reserved::Failed;
  }
  if (rehashed &&
      !connection->run("UPDATE players SET password = $1 WHERE name = $2", {*rehashed, ticket.name})
           .ok()) {
    return Reserved::Failed;
  }
  return transaction.commit() ? Reserved::Reserved : Reserved::Failed;
}

std::optional<std::string> Store::ticket_holder(std::string_view ticket_digest, std::int64_t now) {
  auto connection = backend_->lease();
  const Rows found = connection->run(HELD_TICKET, {ticket_digest, now});
  if (!found.ok() || found.rows.empty()) return std::nullopt;
  return found.rows[0][0];
}

std::expected<std::vector<Store::Player>, StoreFailure> Store::players() {
  auto connection = backend_->lease();
  const Rows found = connection->run("SELECT name, disabled FROM players ORDER BY name");
  if (!found.ok()) return std::unexpected(StoreFailure{});
  std::vector<Player> players;
  players.reserve(found.rows.size());
  for (const auto& row : found.rows) players.push_back({row[0], row[1] != "0"});
  return players;
}

namespace {

// One statement on a named player and the end of that player's tickets (and, for a player who
// goes, of the addresses remembered for the name), in one transaction.
Store::Changed change_player(Connection& connection, std::string_view sql,
                             std::initializer_list<Parameter> parameters, std::string_view name,
                             bool forget_addresses = false) {
  Transaction transaction(connection);
  if (!transaction.open()) return Store::Changed::Failed;
  const Rows found = connection.run("SELECT 1 FROM players WHERE name = $1", {name});
  if (!found.ok()) return Store::Changed::Failed;
  if (found.rows.empty()) return Store::Changed::Unknown;
  if (!connection.run(sql, parameters).ok() ||
      !connection.run("DELETE FROM tickets WHERE name = $1", {name}).ok() ||
      (forget_addresses &&
       !connection.run("DELETE FROM sign_in_addresses WHERE name = $1", {name}).ok())) {
    return Store::Changed::Failed;
  }
  return transaction.commit() ? Store::Changed::Changed : Store::Changed::Failed;
}

}  // namespace

Store::Changed Store::set_disabled(std::string_view name, bool disabled) {
  auto connection = backend_->lease();
  return change_player(*connection, "UPDATE players SET disabled = $1 WHERE name = $2",
                       {std::int64_t{disabled ? 1 : 0}, name}, name);
}

Store::Changed Store::remove_player(std::string_view name) {
  auto connection = backend_->lease();
  return change_player(*connection, "DELETE FROM players WHERE name = $1", {name}, name, true);
}

Store::Changed Store::set_password(std::string_view name, std::string_view password_hash) {
  auto connection = backend_->lease();
  return change_player(*connection, "UPDATE players SET password = $1 WHERE name = $2",
                       {password_hash, name}, name);
}

Store::Changed Store::set_channel(std::string_view name, std::string_view channel) {
  auto connection = backend_->lease();
  Transaction transaction(*connection);
  if (!transaction.open()) return Changed::Failed;
  const Rows found = connection->run("SELECT 1 FROM players WHERE name = $1", {name});
  if (!found.ok()) return Changed::Failed;
  if (found.rows.empty()) return Changed::Unknown;
  if (!connection->run("UPDATE players SET channel = $1 WHERE name = $2", {channel, name}).ok()) {
    return Changed::Failed;
  }
  return transaction.commit() ? Changed::Changed : Changed::Failed;
}

std::optional<std::string> Store::channel(std::string_view name) {
  auto connection = backend_->lease();
  const Rows found = connection->run("SELECT channel FROM players WHERE name = $1", {name});
  if (!found.ok()) return std::nullopt;
  return found.rows.empty() ? std::string() : found.rows[0][0];
}

std::optional<StoredTicket> Store::ticket(std::string_view ticket_digest, std::int64_t now) {
  auto connection = backend_->lease();
  const Rows found = connection->run(HELD_TICKET, {ticket_digest, now});
  if (!found.ok() || found.rows.empty()) return std::nullopt;
  return StoredTicket{.digest = std::string(ticket_digest),
                      .name = found.rows[0][0],
                      .expires = std::stoll(found.rows[0][1])};
}

std::optional<int> Store::schema_version() {
  auto connection = backend_->lease();
  const Rows found = connection->run("SELECT max(version) FROM schema_migrations");
  if (!found.ok() || found.rows.empty() || found.rows[0][0].empty()) return std::nullopt;
  return std::stoi(found.rows[0][0]);
}

std::unique_ptr<Store> open_store(const std::filesystem::path& data, const std::string& database,
                                  std::size_t connections) {
  if (database.empty()) return open_sqlite(data);
  if (!database.starts_with("postgresql://") && !database.starts_with("postgres://")) {
    std::fprintf(stderr, "--database wants a postgresql:// URI\n");
    return nullptr;
  }
  return open_postgres(database, connections);
}

}  // namespace service
