/*
 * Keeps players and tickets in one SQLite database behind a single connection. Store::open
 * prepares the folder, the file and both tables before it hands out a Store, which then owns the
 * connection. Each query takes the mutex, prepares its own statement, binds the values and steps
 * it. The statement is declared after the lock, so it is finalized before the lock is released.
 */
#include "store.hpp"

#include <cstdio>
#include <system_error>

namespace service {

namespace {

// Finalizes on every return path. An unfinalized statement would make sqlite3_close refuse to
// close the connection.
struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  // -1 means the SQL runs to its terminating zero. On failure SQLite leaves the statement null, so
  // there is nothing to finalize.
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "database: %s\n", sqlite3_errmsg(db));
    return nullptr;
  }
  return Statement(statement);
}

// All outside values reach SQL only as bound parameters.
bool bind_text(sqlite3_stmt* statement, int index, std::string_view text) {
  // The length is passed because a string_view need not end in a zero. SQLITE_TRANSIENT makes
  // SQLite copy the bytes, so the view may go away after the call.
  return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK;
}
bool bind_blob(sqlite3_stmt* statement, int index, const std::vector<std::uint8_t>& bytes) {
  // An empty vector may have a null data pointer, which SQLite binds as NULL; the NOT NULL columns
  // then refuse the row.
  return sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK;
}
std::vector<std::uint8_t> column_blob(sqlite3_stmt* statement, int index) {
  // The pointer belongs to the statement and lasts only until it is stepped or finalized, hence
  // the copy. SQLite gives null for an empty blob as well as for NULL. Columns count from 0, while
  // bound parameters count from 1.
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, index));
  const int size = sqlite3_column_bytes(statement, index);
  if (data == nullptr || size <= 0) return {};
  return {data, data + size};
}

// Runs at every open, where IF NOT EXISTS leaves present tables alone. For the same reason, a
// column changed here does not reach a database that already has the table.
constexpr const char* SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS players (
  name TEXT PRIMARY KEY NOT NULL,   -- byte for byte: the default BINARY collation keeps case
  salt BLOB NOT NULL,
  iterations INTEGER NOT NULL,
  hash BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS tickets (
  digest TEXT PRIMARY KEY NOT NULL, -- SHA-256 of the ticket; the ticket itself is never stored
  name TEXT NOT NULL,
  expires INTEGER NOT NULL
);
)SQL";

}  // namespace

std::unique_ptr<Store> Store::open(const std::filesystem::path& data) {
  std::error_code error;
  std::filesystem::create_directories(data, error);
  if (error) {
    std::fprintf(stderr, "cannot create the data folder %s: %s\n", data.c_str(),
                 error.message().c_str());
    return nullptr;
  }
  // Asks for owner-only access (0700) at every start, also on a folder that was already there.
  std::filesystem::permissions(data, std::filesystem::perms::owner_all, error);
  const std::filesystem::path file = data / "players.sqlite3";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open the database %s: %s\n", file.c_str(),
                 db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    // A failed open usually still yields a handle, which carries the error message and must be
    // closed. Closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  // From here the Store owns the connection, so the failure return below closes it too.
  auto store = std::make_unique<Store>(db);
  // Another process (add-player beside a running service) may hold the lock for a moment.
  sqlite3_busy_timeout(db, 5000);
  char* failure = nullptr;
  if (sqlite3_exec(db, SCHEMA, nullptr, nullptr, &failure) != SQLITE_OK) {
    std::fprintf(stderr, "cannot set up the database %s: %s\n", file.c_str(),
                 failure != nullptr ? failure : "unknown error");
    // SQLite allocated this message, so it must be freed with sqlite3_free, and only after it is
    // printed.
    sqlite3_free(failure);
    return nullptr;
  }
  return store;
}

Store::Store(sqlite3* db) : db_(db) {}
Store::~Store() {
  sqlite3_close(db_);
}

Store::Added Store::add_player(std::string_view name, const PasswordHash& hash) {
  // Held to the end: the error code and message read below describe the connection's latest call,
  // which another thread could otherwise replace.
  std::lock_guard lock(mutex_);
  Statement insert =
      prepare(db_, "INSERT INTO players (name, salt, iterations, hash) VALUES (?, ?, ?, ?)");
  if (!insert || !bind_text(insert.get(), 1, name) || !bind_blob(insert.get(), 2, hash.salt) ||
      sqlite3_bind_int64(insert.get(), 3, hash.iterations) != SQLITE_OK ||
      !bind_blob(insert.get(), 4, hash.hash)) {
    return Added::Failed;
  }
  const int rc = sqlite3_step(insert.get());
  if (rc == SQLITE_DONE) return Added::Added;
  // The insert itself finds out whether the name is taken, so no other process can slip in between
  // a check and the insert. Only a clash on the primary key means Taken; other errors are
  // failures.
  if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_PRIMARYKEY) return Added::Taken;
  std::fprintf(stderr, "database: %s\n", sqlite3_errmsg(db_));
  return Added::Failed;
}

std::optional<PasswordHash> Store::password_of(std::string_view name) {
  std::lock_guard lock(mutex_);
  Statement select = prepare(db_, "SELECT salt, iterations, hash FROM players WHERE name = ?");
  if (!select || !bind_text(select.get(), 1, name)) return std::nullopt;
  // An unknown name and a failed read look the same to the caller.
  if (sqlite3_step(select.get()) != SQLITE_ROW) return std::nullopt;
  const std::int64_t iterations = sqlite3_column_int64(select.get(), 1);
  // A count outside 1 to 4,294,967,295 would not survive the cast below, or would be no work at
  // all.
  if (iterations <= 0 || iterations > UINT32_MAX) return std::nullopt;
  return PasswordHash{.salt = column_blob(select.get(), 0),
                      .iterations = static_cast<std::uint32_t>(iterations),
                      .hash = column_blob(select.get(), 2)};
}

bool Store::add_ticket(std::string_view ticket_digest, std::string_view name, std::int64_t now,
                       std::int64_t expires) {
  std::lock_guard lock(mutex_);
  // Expired tickets are of no use to anyone; they go whenever a new one is made.
  Statement purge = prepare(db_, "DELETE FROM tickets WHERE expires <= ?");
  // A failed purge does not stop the new ticket: ticket_holder tests the expiry itself, so a
  // leftover row opens nothing.
  if (purge && sqlite3_bind_int64(purge.get(), 1, now) == SQLITE_OK) {
    static_cast<void>(sqlite3_step(purge.get()));
  }
  Statement insert = prepare(db_, "INSERT INTO tickets (digest, name, expires) VALUES (?, ?, ?)");
  if (!insert || !bind_text(insert.get(), 1, ticket_digest) || !bind_text(insert.get(), 2, name) ||
      sqlite3_bind_int64(insert.get(), 3, expires) != SQLITE_OK) {
    return false;
  }
  // A digest that is already stored breaks the primary key and ends here as well.
  if (sqlite3_step(insert.get()) != SQLITE_DONE) {
    std::fprintf(stderr, "database: %s\n", sqlite3_errmsg(db_));
    return false;
  }
  return true;
}

std::optional<std::string> Store::ticket_holder(std::string_view ticket_digest, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // The strict comparison matches the purge: a ticket with expiry 1000 still counts at 999, but at
  // 1000 it is refused and may be deleted.
  Statement select = prepare(db_, "SELECT name FROM tickets WHERE digest = ? AND expires > ?");
  if (!select || !bind_text(select.get(), 1, ticket_digest) ||
      sqlite3_bind_int64(select.get(), 2, now) != SQLITE_OK) {
    return std::nullopt;
  }
  if (sqlite3_step(select.get()) != SQLITE_ROW) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
  // The text belongs to the statement, so it is copied into the result before the statement is
  // finalized.
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace service
