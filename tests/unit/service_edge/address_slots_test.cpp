#include "http/address_slots.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(AddressSlots, EachAddressAndThePortHoldOnlySoManyAndGiveBackOnTheEnd) {
  service::AddressSlots slots(2, 3);
  std::optional<service::Slot> a1, a2, b1;
  ASSERT_TRUE(slots.take("10.0.0.1"));
  a1.emplace(slots, "10.0.0.1");
  ASSERT_TRUE(slots.take("10.0.0.1"));
  a2.emplace(slots, "10.0.0.1");
  EXPECT_FALSE(slots.take("10.0.0.1"));  // the address's two are held
  ASSERT_TRUE(slots.take("10.0.0.2"));
  b1.emplace(slots, "10.0.0.2");
  EXPECT_FALSE(slots.take("10.0.0.3"));  // the port's three are held

  a1.reset();  // a connection ends: its slot serves its address and the port again
  EXPECT_TRUE(slots.take("10.0.0.1"));
  a1.emplace(slots, "10.0.0.1");
  a1.reset();
  a2.reset();
  EXPECT_TRUE(slots.take("10.0.0.3"));
  slots.give("10.0.0.3");
  slots.give("10.0.0.9");  // never taken: changes nothing
  EXPECT_TRUE(slots.take("10.0.0.1"));
  EXPECT_TRUE(slots.take("10.0.0.1"));
  EXPECT_FALSE(slots.take("10.0.0.4"));  // 10.0.0.1 twice and 10.0.0.2 fill the port
}

}  // namespace
