#include "accounts/attempts.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace service::attempts {

namespace {

constexpr std::int64_t MINUTE = 60;

}  // namespace

std::string address_group(std::string_view address) {
  std::string text(address);
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return text;
  if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return text;
  constexpr std::array<std::uint8_t, 12> MAPPED{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  std::array<char, INET6_ADDRSTRLEN> out{};
  if (std::equal(MAPPED.begin(), MAPPED.end(), bytes.begin())) {
    return ::inet_ntop(AF_INET, bytes.data() + 12, out.data(), out.size()) ? out.data() : text;
  }
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  if (::inet_ntop(AF_INET6, bytes.data(), out.data(), out.size()) == nullptr) return text;
  return std::string(out.data()) + "/64";
}

// Keys start with their kind; a name never holds '/' or a space, and a group never holds a
// space, so no two counters share a key. The order (pair, address, name) is the same for every
// sign-in, so transactions that lock the same rows always lock them in the same order.
std::vector<Counter> sign_in(std::string_view name, std::string_view group, bool known_address) {
  std::vector<Counter> counters{
      pair(name, group),
      attempts::address(group),
  };
  if (!known_address) {
    counters.push_back(
        Counter{.key = "name " + std::string(name), .limit = PER_NAME, .window = 15 * MINUTE});
  }
  return counters;
}

std::vector<Counter> successes(std::string_view name, std::string_view group,
                               const Limits& limits) {
  return {successes_of_name(name, limits), successes_of_address(group, limits)};
}

Counter successes_of_name(std::string_view name, const Limits& limits) {
  return {.key = "signed-in-name " + std::string(name),
          .limit = limits.successes_per_name,
          .window = MINUTE};
}

Counter successes_of_address(std::string_view group, const Limits& limits) {
  return {.key = "signed-in-address " + std::string(group),
          .limit = limits.successes_per_address,
          .window = MINUTE};
}

Counter pair(std::string_view name, std::string_view group) {
  return {.key = "pair " + std::string(name) + " " + std::string(group),
          .limit = PER_NAME_AND_ADDRESS,
          .window = MINUTE};
}

Counter address(std::string_view group) {
  return {.key = "address " + std::string(group), .limit = PER_ADDRESS, .window = MINUTE};
}

Counter accounts(std::string_view group) {
  return {.key = "accounts " + std::string(group),
          .limit = ACCOUNTS_PER_ADDRESS,
          .window = 60 * MINUTE};
}

std::vector<std::string> keys(const std::vector<Counter>& counters) {
  std::vector<std::string> out;
  out.reserve(counters.size());
  for (const Counter& counter : counters) out.push_back(counter.key);
  return out;
}

}  // namespace service::attempts
