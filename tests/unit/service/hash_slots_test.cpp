/*
 * Checks a limiter on turns: enter() returns an optional turn, waits while the queue has room and
 * comes back empty once it is full. Resetting the optional ends the turn.
 */
#include "accounts/hash_slots.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/eventually.hpp"

namespace {

TEST(HashSlots, CallersPastTheRunningOnesWaitAndPastTheQueueAreTurnedAway) {
  service::HashSlots slots(2, 1);
  auto first = slots.enter();
  auto second = slots.enter();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(slots.running(), 2u);

  auto third = std::async(std::launch::async, [&slots] { return slots.enter().has_value(); });
  // Without this wait the next enter() could take the only queue place itself and block the test,
  // as no turn would end.
  ASSERT_TRUE(quillmere::test::eventually([&slots] { return slots.waiting() == 1; }));
  EXPECT_FALSE(slots.enter());  // the queue is full: no waiting, no turn
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);

  first.reset();  // a turn ends: the one waiting gets it
  EXPECT_TRUE(third.get());
  EXPECT_EQ(slots.waiting(), 0u);
  second.reset();
  EXPECT_EQ(slots.running(), 0u);
}

TEST(HashSlots, NoQueueMeansATurnNowOrNone) {
  service::HashSlots slots(1, 0);
  auto only = slots.enter();
  ASSERT_TRUE(only);
  EXPECT_FALSE(slots.enter());
  only.reset();
  EXPECT_TRUE(slots.enter());
}

}  // namespace
