// The schema, as the steps that built it. A database records the versions it has in
// schema_migrations; at start the missing ones run in order, all in one transaction. Steps are
// never edited once released: a change is a new step.
#include <chrono>
#include <cstdio>
#include <string>

#include "store/backend.hpp"

namespace service {

namespace {

struct Migration {
  int version;
  const char* sqlite;
  const char* postgresql;
};

// Version 1 is the schema of the first release (SQLite only then), taken over as it stood; its
// statements do nothing on a database that has it already.
constexpr Migration MIGRATIONS[] = {
    {1,
     R"SQL(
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
)SQL",
     R"SQL(
CREATE TABLE players (
  name TEXT COLLATE "C" PRIMARY KEY NOT NULL,
  salt BYTEA NOT NULL,
  iterations BIGINT NOT NULL,
  hash BYTEA NOT NULL
);
CREATE TABLE tickets (
  digest TEXT COLLATE "C" PRIMARY KEY NOT NULL,
  name TEXT COLLATE "C" NOT NULL,
  expires BIGINT NOT NULL
);
)SQL"},
    // Password hashes that name their algorithm and parameters (the earlier PBKDF2 records keep
    // theirs, in hex); the attempt counters move into the store, where every instance sees them.
    {2,
     R"SQL(
CREATE TABLE players_v2 (
  name TEXT PRIMARY KEY NOT NULL,
  password TEXT NOT NULL
);
INSERT INTO players_v2 (name, password)
  SELECT name, '$pbkdf2-sha256$i=' || iterations || '$' || lower(hex(salt)) || '$' ||
               lower(hex(hash))
  FROM players;
DROP TABLE players;
ALTER TABLE players_v2 RENAME TO players;
CREATE INDEX tickets_expires ON tickets (expires);
CREATE TABLE attempts (
  key TEXT PRIMARY KEY NOT NULL,
  count INTEGER NOT NULL,
  until INTEGER NOT NULL             -- the moment the counter's window ends
);
CREATE INDEX attempts_until ON attempts (until);
)SQL",
     R"SQL(
CREATE TABLE players_v2 (
  name TEXT COLLATE "C" PRIMARY KEY NOT NULL,
  password TEXT NOT NULL
);
INSERT INTO players_v2 (name, password)
  SELECT name, '$pbkdf2-sha256$i=' || iterations || '$' || encode(salt, 'hex') || '$' ||
               encode(hash, 'hex')
  FROM players;
DROP TABLE players;
ALTER TABLE players_v2 RENAME TO players;
ALTER INDEX players_v2_pkey RENAME TO players_pkey;
CREATE INDEX tickets_expires ON tickets (expires);
CREATE TABLE attempts (
  key TEXT COLLATE "C" PRIMARY KEY NOT NULL,
  count BIGINT NOT NULL,
  until BIGINT NOT NULL
);
CREATE INDEX attempts_until ON attempts (until);
)SQL"},
    // Players an operator has turned away: kept, but signed in as if their name were unknown.
    {3,
     R"SQL(
ALTER TABLE players ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0;
)SQL",
     R"SQL(
ALTER TABLE players ADD COLUMN disabled BIGINT NOT NULL DEFAULT 0;
)SQL"},
    // The address groups each player signed in from lately: attempts from them do not count
    // towards the limit on the name. Tickets learn when they were made, so a player's oldest
    // ones can end when there are too many.
    {4,
     R"SQL(
CREATE TABLE sign_in_addresses (
  name TEXT NOT NULL,
  address TEXT NOT NULL,             -- an IPv4 address or an IPv6 /64
  seen INTEGER NOT NULL,             -- the latest sign-in from it, microseconds since the epoch
  PRIMARY KEY (name, address)
);
ALTER TABLE tickets ADD COLUMN made INTEGER NOT NULL DEFAULT 0;  -- microseconds since the epoch
CREATE INDEX tickets_name ON tickets (name);
)SQL",
     R"SQL(
CREATE TABLE sign_in_addresses (
  name TEXT COLLATE "C" NOT NULL,
  address TEXT COLLATE "C" NOT NULL,
  seen BIGINT NOT NULL,
  PRIMARY KEY (name, address)
);
ALTER TABLE tickets ADD COLUMN made BIGINT NOT NULL DEFAULT 0;
CREATE INDEX tickets_name ON tickets (name);
)SQL"},
    // The release channel a player is on; empty for none (the default feeds).
    {5,
     R"SQL(
ALTER TABLE players ADD COLUMN channel TEXT NOT NULL DEFAULT '';
)SQL",
     R"SQL(
ALTER TABLE players ADD COLUMN channel TEXT COLLATE "C" NOT NULL DEFAULT '';
)SQL"},
};

}  // namespace

int latest_schema_version() {
  return std::end(MIGRATIONS)[-1].version;
}

bool migrate(Backend& backend) {
  const bool sqlite = backend.engine() == Engine::SQLite;
  auto connection = backend.lease();
  if (!connection->begin(Durability::Full)) return false;
  // Instances that start together take turns; SQLite's write lock is already held.
  if (!sqlite && !connection->run("SELECT pg_advisory_xact_lock(7418101)").ok()) return false;
  if (!connection
           ->run("CREATE TABLE IF NOT EXISTS schema_migrations ("
                 "version INTEGER PRIMARY KEY NOT NULL, applied BIGINT NOT NULL)")
           .ok()) {
    connection->run("ROLLBACK");
    return false;
  }
  const Rows newest = connection->run("SELECT coalesce(max(version), 0) FROM schema_migrations");
  if (!newest.ok() || newest.rows.size() != 1) {
    connection->run("ROLLBACK");
    return false;
  }
  const int have = std::stoi(newest.rows[0][0]);
  if (have > latest_schema_version()) {
    std::fprintf(stderr, "the database is at schema version %d; this service knows up to %d\n",
                 have, latest_schema_version());
    connection->run("ROLLBACK");
    return false;
  }
  for (const Migration& migration : MIGRATIONS) {
    if (migration.version <= have) continue;
    if (!connection->run(sqlite ? migration.sqlite : migration.postgresql).ok() ||
        !connection
             ->run("INSERT INTO schema_migrations (version, applied) VALUES ($1, $2)",
                   {std::int64_t{migration.version},
                    std::int64_t{std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count()}})
             .ok()) {
      std::fprintf(stderr, "cannot bring the database to schema version %d\n", migration.version);
      connection->run("ROLLBACK");
      return false;
    }
  }
  return connection->run("COMMIT").ok();
}

}  // namespace service
