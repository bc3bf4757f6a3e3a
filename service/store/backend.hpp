// What the store needs of a database: connections that run parameterised SQL in transactions.
// One implementation per engine (sqlite_backend.cpp, postgres_backend.cpp); the store's queries
// and the migrations are written once, with $1, $2, ... for parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace service {

using Parameter = std::variant<std::string_view, std::int64_t>;

struct Rows {
  enum class Outcome { Ok, Duplicate, Failed };
  Outcome outcome = Outcome::Failed;
  std::vector<std::vector<std::string>> rows;  // every value as text; NULL as empty
  bool ok() const { return outcome == Outcome::Ok; }
};

enum class Engine { SQLite, PostgreSQL };

// What a commit survives. Full: a power cut, once COMMIT has returned. Relaxed: a crash of the
// process, but the last commits may be lost to a power cut (the engine's log keeps the database
// whole either way); for bookkeeping whose loss costs nothing, such as the attempt counters,
// which then spare every sign-in a second wait for the disk. A later Full commit makes the
// Relaxed ones before it durable too.
enum class Durability { Full, Relaxed };

// One connection, used by one thread at a time.
class Connection {
 public:
  virtual ~Connection() = default;
  // Runs one statement. A unique-key violation is Duplicate; any other failure is Failed and
  // its reason goes to standard error.
  virtual Rows run(std::string_view sql, std::initializer_list<Parameter> parameters = {}) = 0;
  // Starts a transaction that takes the write lock at once (SQLite) or an ordinary one.
  virtual bool begin(Durability durability) = 0;
};

// Lends connections out; a lease gives its connection back when it ends.
class Backend {
 public:
  class Lease {
   public:
    Lease(Connection& connection, std::function<void()> give_back)
        : connection_(&connection), give_back_(std::move(give_back)) {}
    Lease(Lease&& other) noexcept
        : connection_(other.connection_), give_back_(std::exchange(other.give_back_, nullptr)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (give_back_) give_back_();
    }
    Connection* operator->() const { return connection_; }
    Connection& operator*() const { return *connection_; }

   private:
    Connection* connection_;
    std::function<void()> give_back_;
  };

  virtual ~Backend() = default;
  virtual Engine engine() const = 0;
  // Waits for a free connection.
  virtual Lease lease() = 0;
};

// Brings the schema up to date, all missing versions in one transaction; false (with a reason on
// standard error) when that fails or the database is newer than this program.
bool migrate(Backend& backend);
// The newest schema version this program knows.
int latest_schema_version();

}  // namespace service
