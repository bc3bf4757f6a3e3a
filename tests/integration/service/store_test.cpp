// The store's promises, each run on SQLite and on PostgreSQL (the server of with-postgres, a
// fresh database per case).
#include "store/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "accounts/password.hpp"
#include "store/backend.hpp"
#include "store/backup.hpp"
#include "support/postgres_database.hpp"
#include "support/temp_folder.hpp"

namespace {

using service::Store;

constexpr std::int64_t NOW = 1'800'000'000;

class StoreTest : public testing::TestWithParam<service::Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == service::Engine::PostgreSQL) {
      uri_ = quillmere::test::fresh_postgres_database();
      if (!uri_) GTEST_SKIP() << "PostgreSQL cases run under tests/support/with-postgres";
    }
    store_ = open();
    ASSERT_TRUE(store_);
  }

  std::unique_ptr<Store> open() {
    return GetParam() == service::Engine::SQLite ? service::open_sqlite(folder_.path())
                                                 : service::open_postgres(*uri_, 8);
  }

  quillmere::test::TempFolder folder_{"store"};
  std::optional<std::string> uri_;
  std::unique_ptr<Store> store_;
};

service::StoredTicket ticket(std::string digest, std::string name, std::int64_t expires) {
  return {.digest = std::move(digest), .name = std::move(name), .expires = expires};
}

TEST_P(StoreTest, PlayersAreKeptByExactNameAndANameIsTakenOnce) {
  EXPECT_EQ(store_->add_player("Alice", "$argon2id$one"), Store::Added::Added);
  EXPECT_EQ(store_->add_player("alice", "$argon2id$two"), Store::Added::Added);
  EXPECT_EQ(store_->add_player("Alice", "$argon2id$three"), Store::Added::Taken);
  EXPECT_EQ(store_->password_of("Alice").value(), "$argon2id$one");
  EXPECT_EQ(store_->password_of("alice").value(), "$argon2id$two");
  EXPECT_EQ(store_->password_of("ALICE").value(), std::nullopt);
}

TEST_P(StoreTest, ATakenNameStoresNoTicketAndTakesNoReservationBack) {
  ASSERT_EQ(store_->add_player("Alice", "h"), Store::Added::Added);
  const std::vector<service::Counter> counter{{.key = "k", .limit = 1, .window = 60}};
  ASSERT_EQ(store_->reserve(counter, NOW), Store::Reserved::Reserved);
  const auto second = ticket("d2", "Alice", NOW + 60);
  const std::vector<std::string> release{"k"};
  EXPECT_EQ(store_->add_player("Alice", "h2", &second, release, NOW), Store::Added::Taken);
  EXPECT_EQ(store_->ticket_holder("d2", NOW), std::nullopt);
  EXPECT_EQ(store_->reserve(counter, NOW), Store::Reserved::Refused);

  const auto first = ticket("d1", "Bob", NOW + 60);
  EXPECT_EQ(store_->add_player("Bob", "h", &first, release, NOW), Store::Added::Added);
  EXPECT_EQ(store_->ticket_holder("d1", NOW), "Bob");
  EXPECT_EQ(store_->reserve(counter, NOW), Store::Reserved::Reserved);
}

TEST_P(StoreTest, TicketsHoldUntilTheyExpireAndExpiredOnesGoAtTheNextSignIn) {
  ASSERT_EQ(store_->add_player("Alice", "h"), Store::Added::Added);
  ASSERT_EQ(
      store_->signed_in(ticket("old", "Alice", NOW + 10), "127.0.0.1", {}, {}, std::nullopt, NOW),
      Store::Reserved::Reserved);
  EXPECT_EQ(store_->ticket_holder("old", NOW + 9), "Alice");
  EXPECT_EQ(store_->ticket_holder("old", NOW + 10), std::nullopt);
  EXPECT_EQ(store_->ticket_holder("OLD", NOW), std::nullopt);
  ASSERT_EQ(store_->signed_in(ticket("new", "Alice", NOW + 100), "127.0.0.1", {}, {}, std::nullopt,
                              NOW + 20),
            Store::Reserved::Reserved);
  // Gone from the table, not only out of date: an earlier clock does not bring it back.
  EXPECT_EQ(store_->ticket_holder("old", NOW), std::nullopt);
  EXPECT_EQ(store_->ticket_holder("new", NOW + 20), "Alice");
}

TEST_P(StoreTest, ASignInReplacesAnOldHashAndGivesReservationsBack) {
  ASSERT_EQ(store_->add_player("Alice", "$pbkdf2-sha256$i=1$00$00"), Store::Added::Added);
  const std::vector<service::Counter> counter{{.key = "pair", .limit = 1, .window = 60}};
  ASSERT_EQ(store_->reserve(counter, NOW), Store::Reserved::Reserved);
  const std::vector<std::string> release{"pair"};
  ASSERT_EQ(store_->signed_in(ticket("t", "Alice", NOW + 60), "127.0.0.1", {}, release,
                              std::string_view("$argon2id$new"), NOW),
            Store::Reserved::Reserved);
  EXPECT_EQ(store_->password_of("Alice").value(), "$argon2id$new");
  EXPECT_EQ(store_->reserve(counter, NOW), Store::Reserved::Reserved);
}

// A sign-in whose success counter is full makes no ticket and changes nothing else; the player's
// tickets beyond the LIVE_TICKETS made last end, even when they expire later.
TEST_P(StoreTest, SignInsTakeTheirSuccessCountersAndEndThePlayersOldestTickets) {
  ASSERT_EQ(store_->add_player("Alice", "h"), Store::Added::Added);
  const std::vector<service::Counter> successes{{.key = "ok", .limit = 7, .window = 60}};
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(store_->signed_in(ticket("t" + std::to_string(i), "Alice", NOW + 100 - i),
                                "127.0.0.1", successes, {}, std::nullopt, NOW),
              Store::Reserved::Reserved);
  }
  EXPECT_EQ(store_->signed_in(ticket("t7", "Alice", NOW + 200), "127.0.0.2", successes, {},
                              std::nullopt, NOW),
            Store::Reserved::Refused);
  EXPECT_EQ(store_->ticket_holder("t7", NOW), std::nullopt);
  EXPECT_FALSE(store_->known_address("Alice", "127.0.0.2").value());
  EXPECT_FALSE(store_->room(successes, NOW).value());
  EXPECT_EQ(store_->wait(successes, NOW + 15), 45);
  EXPECT_TRUE(store_->room(successes, NOW + 60).value());
  // The five made last stay, whatever their expiry says.
  for (int i = 0; i < 7; ++i) {
    const bool kept = i >= 2;
    EXPECT_EQ(store_->ticket_holder("t" + std::to_string(i), NOW).has_value(), kept) << i;
  }
  EXPECT_TRUE(store_->known_address("Alice", "127.0.0.1").value());
}

TEST_P(StoreTest, ACounterGivesItsLimitPerWindowAndStartsAgainAfterIt) {
  const std::vector<service::Counter> counter{{.key = "k", .limit = 3, .window = 60}};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(store_->reserve(counter, NOW), Store::Reserved::Reserved);
  EXPECT_EQ(store_->reserve(counter, NOW + 59), Store::Reserved::Refused);
  const std::vector<std::string> key{"k"};
  ASSERT_TRUE(store_->release(key));
  EXPECT_EQ(store_->reserve(counter, NOW + 59), Store::Reserved::Reserved);
  EXPECT_EQ(store_->reserve(counter, NOW + 59), Store::Reserved::Refused);
  // The window counts from the first reservation.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(store_->reserve(counter, NOW + 60), Store::Reserved::Reserved);
  }
  EXPECT_EQ(store_->reserve(counter, NOW + 60), Store::Reserved::Refused);
}

TEST_P(StoreTest, AFullCounterRefusesTheWholeReservationAndTakesFromNoOther) {
  const service::Counter roomy{.key = "roomy", .limit = 2, .window = 60};
  const service::Counter full{.key = "full", .limit = 1, .window = 60};
  ASSERT_EQ(store_->reserve(std::vector{full}, NOW), Store::Reserved::Reserved);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(store_->reserve(std::vector{roomy, full}, NOW), Store::Reserved::Refused);
  }
  EXPECT_EQ(store_->reserve(std::vector{roomy}, NOW), Store::Reserved::Reserved);
  EXPECT_EQ(store_->reserve(std::vector{roomy}, NOW), Store::Reserved::Reserved);
  EXPECT_EQ(store_->reserve(std::vector{roomy}, NOW), Store::Reserved::Refused);
}

TEST_P(StoreTest, ParallelReservationsGetExactlyTheLimitBetweenThem) {
  // Two stores on one database stand for two instances of the service.
  const auto other = open();
  ASSERT_TRUE(other);
  const std::vector<service::Counter> counters{{.key = "pair", .limit = 5, .window = 60},
                                               {.key = "name", .limit = 100, .window = 900}};
  std::atomic<int> reserved = 0;
  std::atomic<int> failed = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      Store& store = t % 2 == 0 ? *store_ : *other;
      for (int i = 0; i < 8; ++i) {
        const auto outcome = store.reserve(counters, NOW);
        if (outcome == Store::Reserved::Reserved) ++reserved;
        if (outcome == Store::Reserved::Failed) ++failed;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(reserved, 5);
  EXPECT_EQ(failed, 0);
  // The refusals took nothing from the roomy counter either.
  const std::vector<service::Counter> name_only{{.key = "name", .limit = 6, .window = 900}};
  EXPECT_EQ(store_->reserve(name_only, NOW), Store::Reserved::Reserved);
  EXPECT_EQ(store_->reserve(name_only, NOW), Store::Reserved::Refused);
}

TEST_P(StoreTest, OpeningAgainFindsTheSchemaUpToDateAndTheDataKept) {
  ASSERT_EQ(store_->add_player("Alice", "h"), Store::Added::Added);
  EXPECT_EQ(store_->schema_version(), service::latest_schema_version());
  store_.reset();
  store_ = open();
  ASSERT_TRUE(store_);
  EXPECT_EQ(store_->schema_version(), service::latest_schema_version());
  EXPECT_EQ(store_->password_of("Alice").value(), "h");
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreTest,
                         testing::Values(service::Engine::SQLite, service::Engine::PostgreSQL),
                         [](const auto& engine) {
                           return engine.param == service::Engine::SQLite ? "SQLite" : "PostgreSQL";
                         });

// ---- a data folder of the first release ----------------------------------------------------

void run(sqlite3* db, const char* sql) {
  char* failure = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &failure), SQLITE_OK) << failure;
}

TEST(SqliteStore, ADatabaseOfTheFirstReleaseIsTakenOverWithItsPlayersAndTickets) {
  quillmere::test::TempFolder folder("store");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder.path() / "players.sqlite3").c_str(), &db), SQLITE_OK);
  run(db,
      "CREATE TABLE players (name TEXT PRIMARY KEY NOT NULL, salt BLOB NOT NULL, "
      "iterations INTEGER NOT NULL, hash BLOB NOT NULL);"
      "CREATE TABLE tickets (digest TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, "
      "expires INTEGER NOT NULL);"
      "INSERT INTO players VALUES ('Alice', x'00ff', 210000, x'0102abcd');"
      "INSERT INTO tickets VALUES ('d', 'Alice', 1900000000);");
  sqlite3_close(db);

  const auto store = service::open_sqlite(folder.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->password_of("Alice").value(), "$pbkdf2-sha256$i=210000$00ff$0102abcd");
  EXPECT_EQ(store->ticket_holder("d", NOW), "Alice");
  EXPECT_EQ(store->schema_version(), service::latest_schema_version());
}

TEST(SqliteStore, ADatabaseNewerThanThisProgramIsRefused) {
  quillmere::test::TempFolder folder("store");
  ASSERT_TRUE(service::open_sqlite(folder.path()));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder.path() / "players.sqlite3").c_str(), &db), SQLITE_OK);
  run(db, "INSERT INTO schema_migrations VALUES (999, 0)");
  sqlite3_close(db);
  EXPECT_FALSE(service::open_sqlite(folder.path()));
}

// The state folder systemd's DynamicUser= hands over is a link (/var/lib/NAME -> private/NAME):
// the store opens and backs up through a linked folder, and still refuses a database file that
// is itself a link.
TEST(SqliteStore, AFolderReachedThroughALinkIsUsedButALinkedFileIsRefused) {
  quillmere::test::TempFolder folder("store");
  std::filesystem::create_directories(folder.path() / "private/state");
  std::filesystem::create_directory_symlink("private/state", folder.path() / "state");
  const auto data = folder.path() / "state/data";
  {
    const auto store = service::open_sqlite(data);
    ASSERT_TRUE(store);
    ASSERT_EQ(store->add_player("Alice", "hash"), Store::Added::Added);
  }
  const auto backup = service::backup_sqlite(data, folder.path() / "state/backup.sqlite3");
  ASSERT_TRUE(backup) << backup.error();
  EXPECT_EQ(*backup, 1u);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "private/state/backup.sqlite3"));

  const auto linked = folder.path() / "linked";
  std::filesystem::create_directory(linked);
  std::filesystem::create_symlink(folder.path() / "private/state/data/players.sqlite3",
                                  linked / "players.sqlite3");
  EXPECT_FALSE(service::open_sqlite(linked));
}

}  // namespace
