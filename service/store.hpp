// The service's database: players (name and password hash) and session tickets (stored only as
// their SHA-256, with the player and the moment they expire). One SQLite file in the data folder.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "password.hpp"

namespace service {

class Store {
 public:
  // Opens (and on first start creates) data/players.sqlite3; none on failure, with a reason on
  // standard error.
  static std::unique_ptr<Store> open(const std::filesystem::path& data);

  enum class Added { Added, Taken, Failed };
  Added add_player(std::string_view name, const PasswordHash& hash);
  std::optional<PasswordHash> password_of(std::string_view name);

  // Keeps the ticket's digest until `expires` (seconds since the epoch) and drops the tickets
  // that have expired by `now`.
  bool add_ticket(std::string_view ticket_digest, std::string_view name, std::int64_t now,
                  std::int64_t expires);
  // The player holding a ticket whose digest is given and that has not expired at `now`.
  std::optional<std::string> ticket_holder(std::string_view ticket_digest, std::int64_t now);

  // Takes over an open database; open() is the way to get one.
  explicit Store(sqlite3* db);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

 private:
  sqlite3* db_;
  std::mutex mutex_;  // one connection, used by every request thread in turn
};

}  // namespace service
