// Sign-in, account creation and the attempt limits, against the real quillmere-service on
// loopback, with its players in SQLite or in PostgreSQL. Requests come from several loopback
// addresses (127.0.0.0/8 is all loopback on Linux), so the per-address limits can be seen apart.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "accounts/password.hpp"
#include "quillmere/hex.hpp"
#include "quillmere/session.hpp"
#include "store/store.hpp"
#include "support/eventually.hpp"
#include "support/https.hpp"
#include "support/postgres_database.hpp"
#include "support/service_fixture.hpp"
#include "support/temp_folder.hpp"

namespace {

using quillmere::test::Reply;

// One request on a connection of its own from a given loopback address; status 0 when no answer
// came at all.
Reply request(int port, std::string_view method, std::string_view path, const std::string& from,
              std::string_view body = {}, std::string_view headers = {}) {
  auto https = quillmere::test::Https::open(port, from.c_str(), std::chrono::seconds(30));
  if (!https) return {};
  return https->request(method, path, body, headers).value_or(Reply{});
}

// The seconds of a Retry-After header; -1 without one.
long retry_after(const Reply& reply) {
  const auto found = reply.headers.find("retry-after");
  return found == reply.headers.end() ? -1 : std::atol(found->second.c_str());
}

std::string login(std::string_view name, std::string_view password) {
  return quillmere::write_json(quillmere::Login{std::string(name), std::string(password)});
}

enum class Engine { SQLite, PostgreSQL };

class Accounts : public testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::PostgreSQL) {
      database_ = quillmere::test::fresh_postgres_database();
      if (!database_) GTEST_SKIP() << "PostgreSQL cases run under tests/support/with-postgres";
    }
  }

  // The service, started on first use (a case may prepare its store first).
  quillmere::test::ServiceFixture& service() {
    if (!service_) {
      quillmere::test::ServiceFixture::Options options;
      if (database_) options.arguments = {"--database", *database_};
      service_ = std::make_unique<quillmere::test::ServiceFixture>(options);
    }
    return *service_;
  }

  std::unique_ptr<service::Store> store() {
    return database_ ? service::open_postgres(*database_, 2)
                     : service::open_sqlite(service().data());
  }

  Reply post(std::string_view path, const std::string& body, const std::string& from) {
    return request(service().port(), "POST", path, from, body);
  }
  Reply sign_in(std::string_view name, std::string_view password, const std::string& from) {
    return post("/session", login(name, password), from);
  }
  Reply create(std::string_view name, std::string_view password, const std::string& from) {
    return post("/register", login(name, password), from);
  }

  // Each request on its own thread, all at once; the statuses in any order.
  std::multiset<long> at_once(const std::vector<std::function<Reply()>>& requests) {
    std::vector<std::future<long>> replies;
    for (const auto& send : requests) {
      replies.push_back(
          std::async(std::launch::async, [&send]() -> long { return send().status; }));
    }
    std::multiset<long> statuses;
    for (auto& reply : replies) statuses.insert(reply.get());
    return statuses;
  }

  std::optional<std::string> database_;
  std::unique_ptr<quillmere::test::ServiceFixture> service_;
};

// The answers the launcher relies on, in the order a player meets them.
TEST_P(Accounts, EachRequestGetsTheAnswerTheLauncherReliesOn) {
  struct Case {
    std::string what;
    std::string path;
    std::string body;
    long status;
  };
  const std::string tab_password = "correct\thorse";
  const std::vector<Case> cases = {
      {"a new account", "/register", login("Alice_1", "correct horse"), 200},
      {"the same name again", "/register", login("Alice_1", "another horse"), 409},
      {"the same name in other case is another name", "/register",
       login("alice_1", "correct horse"), 200},
      {"a short password", "/register", login("Bobby", "short"), 400},
      {"a password of spaces only", "/register", login("Bobby", "        "), 400},
      {"a tab in the password", "/register", login("Bobby", tab_password), 400},
      {"a name with a hyphen", "/register", login("Bob-by", "correct horse"), 400},
      {"not JSON", "/register", "{\"username\":", 400},
      {"the right password", "/session", login("Alice_1", "correct horse"), 200},
      {"a short password that is right in form", "/session", login("Alice_1", "x"), 401},
      {"the wrong case of the name", "/session", login("ALICE_1", "correct horse"), 401},
      {"an unknown name", "/session", login("Nobody", "correct horse"), 401},
      {"a password with a tab", "/session", login("Alice_1", tab_password), 400},
      {"an empty body", "/session", "", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = post(c.path, c.body, "127.0.0.1");
    EXPECT_EQ(reply.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(reply.body, "");
      continue;
    }
    // The whole answer fits the launcher's 1024 bytes and names the player it was asked for.
    EXPECT_LE(reply.body.size(), 1024u);
    const auto ticket = quillmere::read_json<quillmere::GameTicket>(reply.body);
    ASSERT_TRUE(ticket) << reply.body;
    EXPECT_EQ(ticket->username, quillmere::read_json<quillmere::Login>(c.body)->username);
    EXPECT_EQ(ticket->ticket.size(), 64u);
    EXPECT_EQ(ticket->ticket.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST_P(Accounts, ATicketOpensTheReleasesOnlyAsLongAsItIsValid) {
  service().publish("game bytes", "launcher bytes");
  const Reply created = create("Alice", "correct horse", "127.0.0.1");
  ASSERT_EQ(created.status, 200);
  const std::string ticket = quillmere::read_json<quillmere::GameTicket>(created.body)->ticket;
  const auto feed = [&](const std::string& authorization) {
    return request(service().port(), "GET", "/releases/macos-arm64.json", "127.0.0.1", {},
                   authorization)
        .status;
  };
  EXPECT_EQ(feed("Authorization: Bearer " + ticket + "\r\n"), 200);
  EXPECT_EQ(feed(""), 401);
  EXPECT_EQ(feed("Authorization: Bearer " + std::string(64, 'a') + "\r\n"), 401);
  // The ticket's shape allows either case, but only the text handed out opens the releases.
  std::string upper = ticket;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(feed("Authorization: Bearer " + upper + "\r\n"), 401);
}

TEST_P(Accounts, ParallelAttemptsOnOneNameGetExactlyTheLimitOfPasswordChecks) {
  ASSERT_EQ(create("Victim", "correct horse", "127.0.0.9").status, 200);
  std::vector<std::function<Reply()>> attempts(
      60, [this] { return sign_in("Victim", "wrong horse", "127.0.0.2"); });
  const auto statuses = at_once(attempts);
  // A 401 is a password checked; every other attempt was refused before its hash.
  EXPECT_EQ(statuses.count(401), 5u);
  EXPECT_EQ(statuses.count(429), 55u);
}

TEST_P(Accounts, StrangersCanSlowAPlayerFromANewAddressButNeverFromOneUsedBefore) {
  ASSERT_EQ(create("Player", "correct horse", "127.0.0.9").status, 200);
  ASSERT_EQ(sign_in("Player", "correct horse", "127.0.0.3").status, 200);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(sign_in("Player", "guess " + std::to_string(i), "127.0.0.2").status, 401);
  }
  // The attacker's address is done with this name, even when it guesses right.
  EXPECT_EQ(sign_in("Player", "correct horse", "127.0.0.2").status, 429);

  // 1,000 wrong guesses from 100 addresses, 10 from each, 40 at a time: each address has its
  // 5 checked and the rest refused, and the name's own limit (100) is long full.
  std::atomic<int> next = 0;
  std::array<std::atomic<int>, 600> statuses{};
  std::vector<std::thread> attackers;
  for (int thread = 0; thread < 40; ++thread) {
    attackers.emplace_back([&] {
      for (int n = next++; n < 1000; n = next++) {
        const Reply reply = sign_in("Player", "guess " + std::to_string(n),
                                    "127.0.3." + std::to_string(1 + n % 100));
        ++statuses[static_cast<std::size_t>(std::clamp(reply.status, 0, 599))];
      }
    });
  }
  for (std::thread& attacker : attackers) attacker.join();
  EXPECT_EQ(statuses[401] + statuses[429], 1000);
  EXPECT_LE(statuses[401], 500);

  // The player, from the addresses of the account's creation and of the last sign-in, at once.
  EXPECT_EQ(sign_in("Player", "correct horse", "127.0.0.3").status, 200);
  EXPECT_EQ(sign_in("Player", "correct horse", "127.0.0.9").status, 200);
  // From an address never used: held by the name's limit, and told for how long (at most its
  // quarter of an hour).
  const Reply held = sign_in("Player", "correct horse", "127.0.0.4");
  EXPECT_EQ(held.status, 429);
  EXPECT_GT(retry_after(held), 0);
  EXPECT_LE(retry_after(held), 15 * 60);
}

// The store keeps the last few addresses a player signed in from: the oldest is forgotten and
// counts as a new address again.
TEST_P(Accounts, OnlyTheLastFewAddressesCountAsUsedBefore) {
  ASSERT_EQ(create("Wanderer", "correct horse", "127.0.4.1").status, 200);
  for (int address = 2; address <= 5; ++address) {
    ASSERT_EQ(sign_in("Wanderer", "correct horse", "127.0.4." + std::to_string(address)).status,
              200);
  }
  const auto store = this->store();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->known_address("Wanderer", "127.0.4.1").value());
  ASSERT_EQ(sign_in("Wanderer", "correct horse", "127.0.4.6").status, 200);
  EXPECT_FALSE(store->known_address("Wanderer", "127.0.4.1").value());
  for (int address = 2; address <= 6; ++address) {
    EXPECT_TRUE(store->known_address("Wanderer", "127.0.4." + std::to_string(address)).value());
  }
  // A removed player's addresses go with it; a new account of that name starts afresh.
  ASSERT_EQ(store->remove_player("Wanderer"), service::Store::Changed::Changed);
  EXPECT_FALSE(store->known_address("Wanderer", "127.0.4.6").value());
}

// One account signing in over and over: beyond 10 a minute it is told to wait, before any hash,
// and it never holds more than 5 live tickets (the oldest end first).
TEST_P(Accounts, SuccessfulSignInsAreBoundedAndSoAreLiveTickets) {
  service().publish("game bytes", "launcher bytes");
  const Reply created = create("Busy", "correct horse", "127.0.5.1");
  ASSERT_EQ(created.status, 200);
  std::vector<std::string> tickets{
      quillmere::read_json<quillmere::GameTicket>(created.body)->ticket};
  for (int i = 0; i < 10; ++i) {
    const Reply reply = sign_in("Busy", "correct horse", "127.0.5." + std::to_string(1 + i % 3));
    ASSERT_EQ(reply.status, 200) << i;
    tickets.push_back(quillmere::read_json<quillmere::GameTicket>(reply.body)->ticket);
  }
  const Reply refused = sign_in("Busy", "correct horse", "127.0.5.9");
  EXPECT_EQ(refused.status, 429);
  EXPECT_GT(retry_after(refused), 0);
  EXPECT_LE(retry_after(refused), 60);
  // A wrong password is refused too, and costs no hash either.
  EXPECT_EQ(sign_in("Busy", "wrong horse", "127.0.5.9").status, 429);

  for (std::size_t i = 0; i < tickets.size(); ++i) {
    const int want = i + 5 >= tickets.size() ? 200 : 401;
    EXPECT_EQ(request(service().port(), "GET", "/releases/macos-arm64.json", "127.0.0.1", {},
                      "Authorization: Bearer " + tickets[i] + "\r\n")
                  .status,
              want)
        << "ticket " << i;
  }
}

TEST_P(Accounts, SuccessfulSignInsFromOneAddressAreBoundedAcrossNames) {
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(
        create("Crowd" + std::to_string(i), "correct horse", "127.0.6." + std::to_string(1 + i / 8))
            .status,
        200);
  }
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(sign_in("Crowd" + std::to_string(i), "correct horse", "127.0.6.100").status, 200);
  }
  EXPECT_EQ(sign_in("Crowd0", "correct horse", "127.0.6.100").status, 429);
  EXPECT_EQ(sign_in("Crowd0", "correct horse", "127.0.6.101").status, 200);
}

TEST_P(Accounts, FailuresFromOneAddressAreLimitedAcrossNames) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(sign_in("Name" + std::to_string(i), "wrong horse", "127.0.0.6").status, 401);
  }
  EXPECT_EQ(sign_in("Another", "wrong horse", "127.0.0.6").status, 429);
  EXPECT_EQ(create("Another", "correct horse", "127.0.0.6").status, 429);
  EXPECT_EQ(sign_in("Another", "wrong horse", "127.0.0.7").status, 401);
}

TEST_P(Accounts, AccountCreationIsLimitedPerAddress) {
  ASSERT_EQ(create("Taken", "correct horse", "127.0.0.5").status, 200);
  // A taken name makes no account, so it does not count towards the accounts of an address.
  EXPECT_EQ(create("Taken", "correct horse", "127.0.0.4").status, 409);
  std::vector<std::function<Reply()>> accounts;
  for (int i = 0; i < 12; ++i) {
    accounts.emplace_back(
        [this, i] { return create("New" + std::to_string(i), "correct horse", "127.0.0.4"); });
  }
  const auto statuses = at_once(accounts);
  EXPECT_EQ(statuses.count(200), 10u);
  EXPECT_EQ(statuses.count(429), 2u);
  EXPECT_EQ(create("Elsewhere", "correct horse", "127.0.0.5").status, 200);
  // The accounts made are real ones.
  EXPECT_EQ(sign_in("Elsewhere", "correct horse", "127.0.0.5").status, 200);
}

TEST_P(Accounts, AnOldPbkdf2RecordSignsInAndIsRehashed) {
  // The record as the first release made it: PBKDF2-SHA256, 210,000 iterations.
  const std::uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::uint8_t hash[32];
  const std::string password = "an old password";
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt,
                              210000, EVP_sha256(), sizeof hash, hash),
            1);
  const std::string record =
      "$pbkdf2-sha256$i=210000$" + quillmere::hex(salt) + "$" + quillmere::hex(hash);
  {
    const auto before = store();
    ASSERT_TRUE(before);
    ASSERT_EQ(before->add_player("Elder", record), service::Store::Added::Added);
  }
  EXPECT_EQ(sign_in("Elder", "an old passworD", "127.0.0.1").status, 401);
  EXPECT_EQ(store()->password_of("Elder").value(), record);  // a failure changes nothing
  EXPECT_EQ(sign_in("Elder", password, "127.0.0.1").status, 200);
  const auto rehashed = store()->password_of("Elder").value();
  ASSERT_TRUE(rehashed);
  EXPECT_TRUE(rehashed->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *rehashed;
  EXPECT_TRUE(service::password_matches(password, *rehashed));
  EXPECT_EQ(sign_in("Elder", password, "127.0.0.1").status, 200);
  EXPECT_EQ(store()->password_of("Elder").value(), rehashed);  // rehashed once
}

INSTANTIATE_TEST_SUITE_P(Engines, Accounts, testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const auto& engine) {
                           return engine.param == Engine::SQLite ? "SQLite" : "PostgreSQL";
                         });

// Behind a trusted proxy the client's IPv6 address counts by its /64: a client holding a whole
// /64 is one address to the limits, and the next /64 is another.
TEST(AddressGroups, Ipv6ClientsCountByTheirSlash64) {
  quillmere::test::ServiceFixture service({.arguments = {"--trusted-proxy", "127.0.0.1"}});
  const auto guess = [&](const std::string& name, const std::string& client) {
    return request(service.port(), "POST", "/session", "127.0.0.1", login(name, "wrong horse"),
                   "X-Forwarded-For: " + client + "\r\n")
        .status;
  };
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(guess("Name" + std::to_string(i), "2001:db8:0:1::" + std::to_string(i + 1)), 401);
  }
  EXPECT_EQ(guess("Another", "2001:db8:0:1:ffff:ffff:ffff:ffff"), 429);
  EXPECT_EQ(guess("Another", "2001:db8:0:2::1"), 401);
}

// ---- nothing lost ----------------------------------------------------------------------------

// Registrations from 8 addresses at once, the service killed with SIGKILL while they run, three
// times on one data folder: every account that was answered with 200 is in the database, and the
// database is intact.
TEST(NothingLost, KillDuringRegistrationsKeepsEveryAcknowledgedAccount) {
  quillmere::test::TempFolder data("nothing-lost");
  std::mutex mutex;
  std::vector<std::string> acknowledged;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    quillmere::test::ServiceFixture service({.arguments = {"--data", data.path().string()}});
    std::atomic<int> answered = 0;
    std::vector<std::thread> clients;
    for (int client = 1; client <= 8; ++client) {
      clients.emplace_back([&, client] {
        const std::string from =
            "127.0." + std::to_string(10 + round) + "." + std::to_string(client);
        for (int i = 0; i < 10; ++i) {
          const std::string name =
              "r" + std::to_string(round) + "c" + std::to_string(client) + "n" + std::to_string(i);
          const std::string body = login(name, "correct horse");
          const Reply reply = request(service.port(), "POST", "/register", from, body);
          if (reply.status == 0) return;  // the service is gone
          if (reply.status == 200) {
            std::lock_guard lock(mutex);
            acknowledged.push_back(name);
            ++answered;
          }
        }
      });
    }
    // Killed a little later each round, while registrations are under way.
    EXPECT_TRUE(quillmere::test::eventually([&] { return answered >= 6 * round; },
                                            std::chrono::seconds(60),
                                            std::chrono::milliseconds(1)));
    EXPECT_EQ(service.kill(), 128 + SIGKILL);
    for (auto& client : clients) client.join();
  }
  ASSERT_GE(acknowledged.size(), 36u);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((data.path() / "players.sqlite3").c_str(), &db, SQLITE_OPEN_READWRITE,
                            nullptr),
            SQLITE_OK);
  const auto one_value = [db](const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return value;
  };
  EXPECT_EQ(one_value("PRAGMA integrity_check"), "ok");
  for (const std::string& name : acknowledged) {
    EXPECT_EQ(one_value("SELECT count(*) FROM players WHERE name = '" + name + "'"), "1") << name;
  }
  sqlite3_close(db);
}

}  // namespace
