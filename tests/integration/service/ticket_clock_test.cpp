// Tickets and their lifetime by the accounts' own clock: a test moves the clock instead of
// sleeping until a ticket runs out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "accounts/accounts.hpp"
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

}  // namespace
