// The attempt limits, as counters in the store. A sign-in reserves one attempt from each of its
// failure counters before the password is hashed; a wrong password keeps the reservation as a
// failure, a right one gives it back. Reserving is atomic in the database, so parallel attempts
// get exactly the limit, across every instance that shares the store.
//
// Failures count per (name, address) and per address. The count per name across all addresses
// takes only attempts from addresses the player has never signed in from, so a stranger
// elsewhere can make a player's sign-in from a new address wait, but never the one from home.
// Successes count too, per name and per address, so that one account cannot keep the hashing
// pool busy. Account creation is limited per address. Every per-address count groups IPv6
// addresses by their /64, the block one subscriber holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"

namespace service::attempts {

inline constexpr std::int64_t PER_NAME_AND_ADDRESS = 5;   // failures a minute
inline constexpr std::int64_t PER_ADDRESS = 20;           // failures a minute
inline constexpr std::int64_t PER_NAME = 100;             // failures a quarter of an hour
inline constexpr std::int64_t ACCOUNTS_PER_ADDRESS = 10;  // an hour

// Successful sign-ins a minute, unless the operator sets others.
inline constexpr std::int64_t SUCCESSES_PER_NAME = 10;
inline constexpr std::int64_t SUCCESSES_PER_ADDRESS = 30;

struct Limits {
  std::int64_t successes_per_name = SUCCESSES_PER_NAME;
  std::int64_t successes_per_address = SUCCESSES_PER_ADDRESS;
};

// The group an address counts under: an IPv4 address (also written IPv4-mapped) alone, an IPv6
// address as its /64 ("2001:db8:1:2::/64"). Any other text stands for itself.
std::string address_group(std::string_view address);

// The failure counters a sign-in reserves from, in the one order every caller takes them. The
// count per name is left out when `known_address`: the player signed in from that group before.
std::vector<Counter> sign_in(std::string_view name, std::string_view group, bool known_address);
// The counters of successful sign-ins: per name and per address group, in that order.
std::vector<Counter> successes(std::string_view name, std::string_view group, const Limits& limits);
Counter successes_of_name(std::string_view name, const Limits& limits);
Counter successes_of_address(std::string_view group, const Limits& limits);
// The counter of failures of a name from an address group.
Counter pair(std::string_view name, std::string_view group);
// The counter of failures from an address group alone.
Counter address(std::string_view group);
// The counter of accounts created from an address group.
Counter accounts(std::string_view group);

std::vector<std::string> keys(const std::vector<Counter>& counters);

}  // namespace service::attempts
