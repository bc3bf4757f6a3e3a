// The service's store: players and their password hashes, session tickets (kept only as their
// SHA-256, with the player and the moment they expire) and the attempt counters. SQLite in the
// data folder by default; PostgreSQL when several instances share one store. Both hold the same
// schema, brought up to date by the versioned migrations at start.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace service {

class Backend;

// A ticket as the store keeps it.
struct StoredTicket {
  std::string digest;    // lower-case hexadecimal SHA-256 of the ticket's text
  std::string name;      // the player it signs in
  std::int64_t expires;  // seconds since the epoch
};

// One attempt counter: at most `limit` reservations per `window` seconds, counted from the first.
struct Counter {
  std::string key;
  std::int64_t limit;
  std::int64_t window;
};

struct StoreFailure {};  // the database failed; the reason went to standard error

// Live tickets a player may hold at once (the oldest ends when a sign-in makes one more), and
// the address groups remembered per player.
inline constexpr std::int64_t LIVE_TICKETS = 5;
inline constexpr std::int64_t KNOWN_ADDRESSES = 5;

class Store {
 public:
  enum class Added { Added, Taken, Failed };
  enum class Reserved { Reserved, Refused, Failed };

  explicit Store(std::unique_ptr<Backend> backend);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A new player; with a ticket, the ticket too, the address group it came from as one the
  // player used, and the reservations in `release` given back, all in one transaction: an
  // account that was answered for is an account that is kept.
  Added add_player(std::string_view name, std::string_view password_hash,
                   const StoredTicket* ticket = nullptr, std::span<const std::string> release = {},
                   std::int64_t now = 0, std::string_view group = {});
  // The stored password hash of a player; none for an unknown name.
  std::expected<std::optional<std::string>, StoreFailure> password_of(std::string_view name);

  // Takes one reservation from every counter, or from none when any has reached its limit
  // (Refused). Atomic in the database, so parallel callers, in this process or in others, never
  // get more than the limits between them.
  Reserved reserve(std::span<const Counter> counters, std::int64_t now);
  // Gives reservations back (an attempt that did not count after all).
  bool release(std::span<const std::string> keys);
  // Whether every counter has room for one more, without taking it.
  std::expected<bool, StoreFailure> room(std::span<const Counter> counters, std::int64_t now);
  // Seconds until every full one of these counters has room again (at least 1).
  std::int64_t wait(std::span<const Counter> counters, std::int64_t now);
  // For each counter, the end of its window when it is full now, else 0 (room, or unknown).
  std::vector<std::int64_t> full_until(std::span<const Counter> counters, std::int64_t now);

  // Whether the player signed in from this address group lately (one of the last
  // KNOWN_ADDRESSES groups a sign-in or the account's creation came from).
  std::expected<bool, StoreFailure> known_address(std::string_view name, std::string_view group);

  // A successful sign-in, in one transaction: one reservation from each of `successes` (Refused,
  // and nothing else done, when one is full), the new ticket, the player's oldest tickets ended
  // beyond LIVE_TICKETS, the address group remembered, the reservations in `release` given back,
  // the password hash replaced when `rehashed` holds one, and the expired tickets and counters
  // gone.
  Reserved signed_in(const StoredTicket& ticket, std::string_view group,
                     std::span<const Counter> successes, std::span<const std::string> release,
                     std::optional<std::string_view> rehashed, std::int64_t now);

  // The player holding a ticket whose digest is given and that has not expired at `now`.
  std::optional<std::string> ticket_holder(std::string_view ticket_digest, std::int64_t now);

  // The schema version the database is at.
  std::optional<int> schema_version();

  // The operators' account commands. Disabling, removing or a new password also ends the
  // player's tickets, so a session handed out before stops working at once.
  struct Player {
    std::string name;
    bool disabled = false;
  };
  std::expected<std::vector<Player>, StoreFailure> players();  // by name
  enum class Changed { Changed, Unknown, Failed };
  Changed set_disabled(std::string_view name, bool disabled);
  Changed remove_player(std::string_view name);
  Changed set_password(std::string_view name, std::string_view password_hash);
  // The release channel of a player, empty for none; tickets stay as they are.
  Changed set_channel(std::string_view name, std::string_view channel);
  // The channel of a player: empty for none and for an unknown player; none when the store
  // fails.
  std::optional<std::string> channel(std::string_view name);

  // A ticket whose digest is given and that has not expired at `now`.
  std::optional<StoredTicket> ticket(std::string_view ticket_digest, std::int64_t now);

 private:
  std::unique_ptr<Backend> backend_;
};

// `file` with its folder's path resolved (links followed, made absolute) when that folder exists.
// The SQLite files are opened with SQLITE_OPEN_NOFOLLOW, which refuses a link anywhere in the
// path, and systemd's DynamicUser= hands the service a state folder that is one (/var/lib/NAME,
// a link to private/NAME); resolved, only a link in place of the file itself is refused.
std::filesystem::path with_folder_resolved(const std::filesystem::path& file);
// The SQLite store's file in a data folder: data/players.sqlite3, the folder resolved.
std::filesystem::path sqlite_file(const std::filesystem::path& data);
// data/players.sqlite3, created on first start; none on failure, with a reason on standard error.
std::unique_ptr<Store> open_sqlite(const std::filesystem::path& data);
// A PostgreSQL database named by a "postgresql://" URI, with up to `connections` at once.
std::unique_ptr<Store> open_postgres(const std::string& uri, std::size_t connections);
// PostgreSQL when `database` names one (with up to `connections` at once), else SQLite in `data`.
std::unique_ptr<Store> open_store(const std::filesystem::path& data, const std::string& database,
                                  std::size_t connections);

}  // namespace service
