// The store on SQLite: one file in the data folder, in WAL mode with synchronous=FULL, so a
// committed transaction survives a crash or a power cut (the attempt counters' own transactions
// are Relaxed: they survive a crash only). One connection, taken in turn: each
// transaction is short, and password hashes run outside it.
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "quillmere/owned.hpp"
#include "store/backend.hpp"
#include "store/store.hpp"

namespace service {

namespace {

using Statement = quillmere::Owned<sqlite3_stmt, &sqlite3_finalize>;

// $1, $2, ... become ?1, ?2, ...: SQLite's numbered parameters.
std::string numbered_parameters(std::string_view sql) {
  std::string out(sql);
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == '$' && out[i + 1] >= '0' && out[i + 1] <= '9') out[i] = '?';
  }
  return out;
}

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override {
    statements_.clear();
    sqlite3_close(db_);
  }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  Rows run(std::string_view sql, std::initializer_list<Parameter> parameters) override {
    if (parameters.size() == 0) return script(sql);
    sqlite3_stmt* statement = prepared(sql);
    if (statement == nullptr) return {};
    int index = 1;
    for (const Parameter& parameter : parameters) {
      const int rc =
          std::holds_alternative<std::int64_t>(parameter)
              ? sqlite3_bind_int64(statement, index, std::get<std::int64_t>(parameter))
              : sqlite3_bind_text(statement, index, std::get<std::string_view>(parameter).data(),
                                  static_cast<int>(std::get<std::string_view>(parameter).size()),
                                  SQLITE_TRANSIENT);
      if (rc != SQLITE_OK) return failed(statement);
      ++index;
    }
    Rows result;
    for (;;) {
      const int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_PRIMARYKEY ||
            sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE) {
          sqlite3_reset(statement);
          sqlite3_clear_bindings(statement);
          return {.outcome = Rows::Outcome::Duplicate, .rows = {}};
        }
        return failed(statement);
      }
      auto& row = result.rows.emplace_back();
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        row.emplace_back(text != nullptr ? text : "");
      }
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    result.outcome = Rows::Outcome::Ok;
    return result;
  }

  // synchronous is the connection's setting and applies at COMMIT; it cannot change inside a
  // transaction, so it is set before BEGIN when it differs. In WAL mode NORMAL skips the sync
  // at commit and FULL syncs the log up to and including this commit.
  bool begin(Durability durability) override {
    const bool full = durability == Durability::Full;
    if (full != synchronous_full_) {
      if (!run(full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", {}).ok()) {
        return false;
      }
      synchronous_full_ = full;
    }
    return run("BEGIN IMMEDIATE", {}).ok();
  }

 private:
  // Statements without parameters, several at a time (the migrations, BEGIN, COMMIT).
  Rows script(std::string_view sql) {
    Rows result;
    char* failure = nullptr;
    const std::string text(sql);
    const int rc = sqlite3_exec(
        db_, text.c_str(),
        [](void* into, int columns, char** values, char**) {
          auto& row = static_cast<Rows*>(into)->rows.emplace_back();
          for (int column = 0; column < columns; ++column) {
            row.emplace_back(values[column] != nullptr ? values[column] : "");
          }
          return 0;
        },
        &result, &failure);
    if (rc != SQLITE_OK) {
      std::fprintf(stderr, "database: %s\n", failure != nullptr ? failure : sqlite3_errmsg(db_));
      sqlite3_free(failure);
      return {};
    }
    result.outcome = Rows::Outcome::Ok;
    return result;
  }

  sqlite3_stmt* prepared(std::string_view sql) {
    const auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second.get();
    const std::string text = numbered_parameters(sql);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
      std::fprintf(stderr, "database: %s\n", sqlite3_errmsg(db_));
      return nullptr;
    }
    return statements_.emplace(std::string(sql), Statement(statement)).first->second.get();
  }

  Rows failed(sqlite3_stmt* statement) {
    std::fprintf(stderr, "database: %s\n", sqlite3_errmsg(db_));
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return {};
  }

  sqlite3* db_;
  std::map<std::string, Statement, std::less<>> statements_;
  bool synchronous_full_ = true;  // what open_sqlite sets
};

class SqliteBackend final : public Backend {
 public:
  explicit SqliteBackend(sqlite3* db) : connection_(db) {}
  Engine engine() const override { return Engine::SQLite; }
  Lease lease() override {
    mutex_.lock();
    return Lease(connection_, [this] { mutex_.unlock(); });
  }

 private:
  SqliteConnection connection_;
  std::mutex mutex_;
};

}  // namespace

std::filesystem::path with_folder_resolved(const std::filesystem::path& file) {
  std::error_code error;
  const auto folder =
      std::filesystem::canonical(file.has_parent_path() ? file.parent_path() : ".", error);
  return error ? file : folder / file.filename();
}

std::filesystem::path sqlite_file(const std::filesystem::path& data) {
  return with_folder_resolved(data / "players.sqlite3");
}

std::unique_ptr<Store> open_sqlite(const std::filesystem::path& data) {
  std::error_code error;
  std::filesystem::create_directories(data, error);
  if (error) {
    std::fprintf(stderr, "cannot create the data folder %s: %s\n", data.c_str(),
                 error.message().c_str());
    return nullptr;
  }
  std::filesystem::permissions(data, std::filesystem::perms::owner_all, error);
  const std::filesystem::path file = sqlite_file(data);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(
          file.c_str(), &db,
          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
          nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open the database %s: %s\n", file.c_str(),
                 db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  auto backend = std::make_unique<SqliteBackend>(db);
  // Another process (add-player beside a running service) may hold the lock for a moment.
  sqlite3_busy_timeout(db, 5000);
  {
    auto connection = backend->lease();
    // WAL: readers never wait for the writer. FULL: every commit is synced before it returns,
    // so an acknowledged account survives kill -9 and power loss alike.
    const Rows mode = connection->run("PRAGMA journal_mode=WAL");
    if (!mode.ok() || mode.rows.empty() || mode.rows[0][0] != "wal" ||
        !connection->run("PRAGMA synchronous=FULL").ok()) {
      std::fprintf(stderr, "cannot set up the database %s\n", file.c_str());
      return nullptr;
    }
  }
  if (!migrate(*backend)) {
    std::fprintf(stderr, "cannot set up the database %s\n", file.c_str());
    return nullptr;
  }
  return std::make_unique<Store>(std::move(backend));
}

}  // namespace service
