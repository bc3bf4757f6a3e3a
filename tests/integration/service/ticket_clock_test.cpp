// Tickets and their lifetime, and the refusals the accounts remember, by the accounts' own clock:
// a test moves the clock instead of sleeping until a ticket runs out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "accounts/accounts.hpp"
#include "accounts/password.hpp"
#include "quillmere/session.hpp"
#include "store/store.hpp"
#include "support/temp_folder.hpp"

namespace {

TEST(AccountsClock, ATicketHoldsUntilItsLifetimeIsUpAndTheAdminCheckCountsDown) {
  quillmere::test::TempFolder folder("ticket-clock");
  const auto store = service::open_sqlite(folder.path());
  ASSERT_TRUE(store);
  std::int64_t now = 1'800'000'000;
  service::Accounts accounts(*store, std::chrono::seconds(900), 1, 0, {}, [&now] { return now; });

  const auto created = accounts.create(
      quillmere::write_json(quillmere::Login{"Alice", "correct horse battery"}), "10.0.0.1");
  ASSERT_EQ(created.status, 200);
  const auto ticket = quillmere::read_json<quillmere::GameTicket>(created.body);
  ASSERT_TRUE(ticket);
  const std::string bearer = "Bearer " + ticket->ticket;

  EXPECT_EQ(accounts.ticket_holder(bearer), "Alice");
  EXPECT_EQ(accounts.held_ticket(ticket->ticket)->seconds_left, 900);
  now += 899;
  EXPECT_EQ(accounts.ticket_holder(bearer), "Alice");
  const auto last_second = accounts.held_ticket(ticket->ticket);
  ASSERT_TRUE(last_second);
  EXPECT_EQ(last_second->name, "Alice");
  EXPECT_EQ(last_second->seconds_left, 1);
  now += 1;  // the lifetime is up
  EXPECT_EQ(accounts.ticket_holder(bearer), std::nullopt);
  EXPECT_EQ(accounts.held_ticket(ticket->ticket), std::nullopt);

  // A sign-in by the same clock hands out a ticket that holds from then on.
  const auto signed_in = accounts.sign_in(
      quillmere::write_json(quillmere::Login{"Alice", "correct horse battery"}), "10.0.0.1");
  ASSERT_EQ(signed_in.status, 200);
  const auto fresh = quillmere::read_json<quillmere::GameTicket>(signed_in.body);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(accounts.held_ticket(fresh->ticket)->seconds_left, 900);
}

// A counter the store refused is refused without the store until its window ends, but once a
// second one caller asks the store again and finds the room it has (here given back behind the
// accounts' back, as another instance would). Beyond the sign-ins a name may have in hand, a
// few dozen more wait for a place and the rest are refused at once.
TEST(AccountsClock, RefusalsOfTheStoreHoldUntilAskedAgainAndACrowdOfOneNameWaits) {
  quillmere::test::TempFolder folder("early-refusals");
  const auto store = service::open_sqlite(folder.path());
  ASSERT_TRUE(store);
  const auto hash = service::hash_password("correct horse battery");
  ASSERT_TRUE(hash);
  ASSERT_EQ(store->add_player("Bob", *hash), service::Store::Added::Added);
  std::int64_t now = 1'800'000'000;
  service::Accounts accounts(*store, std::chrono::seconds(900), 1, 0,
                             {.successes_per_name = 2, .successes_per_address = 30},
                             [&now] { return now; });
  const std::string login = quillmere::write_json(quillmere::Login{"Bob", "correct horse battery"});

  ASSERT_EQ(accounts.sign_in(login, "10.0.0.1").status, 200);
  ASSERT_EQ(accounts.sign_in(login, "10.0.0.2").status, 200);
  const auto refused = accounts.sign_in(login, "10.0.0.3");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.retry_after, 60);
  now += 5;
  const auto again = accounts.sign_in(login, "10.0.0.3");  // asked again, still full
  EXPECT_EQ(again.status, 429);
  EXPECT_EQ(again.retry_after, 55);
  ASSERT_TRUE(store->release(std::vector<std::string>{"signed-in-name Bob"}));
  EXPECT_EQ(accounts.sign_in(login, "10.0.0.3").status, 429);  // the same second: not asked
  now += 1;
  EXPECT_EQ(accounts.sign_in(login, "10.0.0.3").status, 200);  // asked again: room

  const std::string crowd = quillmere::write_json(quillmere::Login{"Crowd", "wrong horse"});
  std::vector<service::Attempt> attempts;
  for (std::size_t i = 0; i < 2 + service::Accounts::MOST_WAITING; ++i) {
    auto read = accounts.read(service::Attempt::Kind::SignIn, crowd, "10.0.1." + std::to_string(i));
    ASSERT_TRUE(std::holds_alternative<service::Attempt>(read));
    attempts.push_back(std::get<service::Attempt>(std::move(read)));
    EXPECT_EQ(accounts.admit(attempts.back()), std::nullopt);
    EXPECT_EQ(attempts.back().waiting(), i >= 2) << i;
  }
  auto one_more =
      std::get<service::Attempt>(accounts.read(service::Attempt::Kind::SignIn, crowd, "10.0.2.1"));
  const auto turned_away = accounts.admit(one_more);
  ASSERT_TRUE(turned_away);
  EXPECT_EQ(turned_away->status, 429);
  EXPECT_EQ(turned_away->retry_after, 1);
  // An answer given frees its place for one that waits.
  EXPECT_EQ(accounts.finish(std::move(attempts[0])).status, 401);
  EXPECT_EQ(accounts.admit(attempts[2]), std::nullopt);
  EXPECT_FALSE(attempts[2].waiting());
  EXPECT_EQ(accounts.admit(attempts[3]), std::nullopt);
  EXPECT_TRUE(attempts[3].waiting());
}

}  // namespace
