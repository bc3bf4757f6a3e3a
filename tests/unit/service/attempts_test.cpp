// The address groups the per-address limits count under: one IPv4 address, one IPv6 /64.
#include "accounts/attempts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AddressGroup, IsTheIpv4AddressOrTheIpv6Slash64) {
  const struct {
    std::string address, group;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"203.0.113.7", "203.0.113.7"},
      {"::ffff:203.0.113.7", "203.0.113.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::ffff", "2001:db8:1:2::/64"},
      {"2001:DB8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"fe80::1", "fe80::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service::attempts::address_group(c.address), c.group) << c.address;
  }
}

// A group is the key of every per-address counter; the count per name is there only for an
// address the player has not used.
TEST(SignInCounters, LeaveTheNameOutForAnAddressUsedBefore) {
  const auto unknown = service::attempts::sign_in("Player", "2001:db8:1:2::/64", false);
  const auto known = service::attempts::sign_in("Player", "2001:db8:1:2::/64", true);
  ASSERT_EQ(unknown.size(), 3u);
  ASSERT_EQ(known.size(), 2u);
  EXPECT_EQ(unknown[0].key, known[0].key);
  EXPECT_EQ(unknown[1].key, "address 2001:db8:1:2::/64");
  EXPECT_EQ(unknown[2].key, "name Player");
}

}  // namespace
