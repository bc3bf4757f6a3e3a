// The store on PostgreSQL through libpq: a pool of connections, each used by one thread at a
// time. The pool is sized to the number of password hashes that may run at once, so a request
// never waits for a connection while a hash holds a core.
#include <libpq-fe.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quillmere/owned.hpp"
#include "store/backend.hpp"
#include "store/store.hpp"

namespace service {

namespace {

using Result = quillmere::Owned<PGresult, &PQclear>;

constexpr std::string_view UNIQUE_VIOLATION = "23505";

class PostgresConnection final : public Connection {
 public:
  explicit PostgresConnection(PGconn* connection) : connection_(connection) {}

  Rows run(std::string_view sql, std::initializer_list<Parameter> parameters) override {
    // A connection the server dropped (a restart, a fail-over) is made again before it is used.
    if (PQstatus(connection_.get()) != CONNECTION_OK) {
      PQreset(connection_.get());
      if (PQstatus(connection_.get()) != CONNECTION_OK) {
        std::fprintf(stderr, "database: %s", PQerrorMessage(connection_.get()));
        return {};
      }
    }
    const std::string text(sql);
    Result result;
    if (parameters.size() == 0) {
      result.reset(PQexec(connection_.get(), text.c_str()));  // several statements at once
    } else {
      std::vector<std::string> values;
      values.reserve(parameters.size());
      for (const Parameter& parameter : parameters) {
        values.push_back(std::holds_alternative<std::int64_t>(parameter)
                             ? std::to_string(std::get<std::int64_t>(parameter))
                             : std::string(std::get<std::string_view>(parameter)));
      }
      std::vector<const char*> pointers;
      for (const std::string& value : values) pointers.push_back(value.c_str());
      result.reset(PQexecParams(connection_.get(), text.c_str(), static_cast<int>(pointers.size()),
                                nullptr, pointers.data(), nullptr, nullptr, 0));
    }
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
      if (state != nullptr && state == UNIQUE_VIOLATION) {
        return {.outcome = Rows::Outcome::Duplicate, .rows = {}};
      }
      std::fprintf(stderr, "database: %s", PQerrorMessage(connection_.get()));
      return {};
    }
    Rows rows{.outcome = Rows::Outcome::Ok, .rows = {}};
    const int columns = PQnfields(result.get());
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      auto& values = rows.rows.emplace_back();
      for (int column = 0; column < columns; ++column) {
        values.emplace_back(PQgetvalue(result.get(), row, column));
      }
    }
    return rows;
  }

  // SET LOCAL ends with the transaction, so the server's own setting holds for the rest.
  bool begin(Durability durability) override {
    if (!run("BEGIN", {}).ok()) return false;
    return durability == Durability::Full || run("SET LOCAL synchronous_commit = off", {}).ok();
  }

 private:
  quillmere::Owned<PGconn, &PQfinish> connection_;
};

class PostgresBackend final : public Backend {
 public:
  Engine engine() const override { return Engine::PostgreSQL; }

  Lease lease() override {
    std::unique_lock lock(mutex_);
    free_changed_.wait(lock, [this] { return !free_.empty(); });
    PostgresConnection* connection = free_.back();
    free_.pop_back();
    return Lease(*connection, [this, connection] {
      {
        std::lock_guard relock(mutex_);
        free_.push_back(connection);
      }
      free_changed_.notify_one();
    });
  }

  void add(PGconn* connection) {
    all_.push_back(std::make_unique<PostgresConnection>(connection));
    free_.push_back(all_.back().get());
  }

 private:
  std::vector<std::unique_ptr<PostgresConnection>> all_;
  std::mutex mutex_;
  std::condition_variable free_changed_;
  std::vector<PostgresConnection*> free_;
};

}  // namespace

std::unique_ptr<Store> open_postgres(const std::string& uri, std::size_t connections) {
  auto backend = std::make_unique<PostgresBackend>();
  for (std::size_t i = 0; i < std::max<std::size_t>(connections, 1); ++i) {
    PGconn* connection = PQconnectdb(uri.c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
      // The message names host and database, never the password.
      std::fprintf(stderr, "cannot connect to the database: %s", PQerrorMessage(connection));
      PQfinish(connection);
      return nullptr;
    }
    // Notices ("relation already exists, skipping") are no news to an operator.
    PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    backend->add(connection);
  }
  if (!migrate(*backend)) {
    std::fprintf(stderr, "cannot set up the database\n");
    return nullptr;
  }
  return std::make_unique<Store>(std::move(backend));
}

}  // namespace service
