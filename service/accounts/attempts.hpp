// The attempt limits, as counters in the store. A sign-in reserves one attempt from each of its
// counters before the password is hashed; a wrong password keeps the reservation as a failure,
// a right one gives it back. Reserving is atomic in the database, so parallel attempts get
// exactly the limit, across every instance that shares the store.
//
// Failures count per (name, address) and per address. The count per name across all addresses
// engages only far higher, so an attacker elsewhere cannot lock a player out; account creation
// is limited per address.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"

namespace service::attempts {

inline constexpr std::int64_t PER_NAME_AND_ADDRESS = 5;   // a minute
inline constexpr std::int64_t PER_ADDRESS = 20;           // a minute
inline constexpr std::int64_t PER_NAME = 100;             // a quarter of an hour
inline constexpr std::int64_t ACCOUNTS_PER_ADDRESS = 10;  // an hour

// The counters a sign-in reserves from, in the one order every caller takes them.
std::vector<Counter> sign_in(std::string_view name, std::string_view address);
// The counter of failures from an address alone.
Counter address(std::string_view address);
// The counter of accounts created from an address.
Counter accounts(std::string_view address);

std::vector<std::string> keys(const std::vector<Counter>& counters);

}  // namespace service::attempts
