#include "accounts/attempts.hpp"

namespace service::attempts {

namespace {

constexpr std::int64_t MINUTE = 60;

}  // namespace

// Keys start with their kind; a name never holds '/' and an address never holds a space, so no
// two counters share a key. The order (pair, address, name) is the same for every sign-in, so
// transactions that lock the same rows always lock them in the same order.
std::vector<Counter> sign_in(std::string_view name, std::string_view address) {
  return {
      Counter{.key = "pair " + std::string(name) + "/" + std::string(address),
              .limit = PER_NAME_AND_ADDRESS,
              .window = MINUTE},
      attempts::address(address),
      Counter{.key = "name " + std::string(name), .limit = PER_NAME, .window = 15 * MINUTE},
  };
}

Counter address(std::string_view address) {
  return {.key = "address " + std::string(address), .limit = PER_ADDRESS, .window = MINUTE};
}

Counter accounts(std::string_view address) {
  return {.key = "accounts " + std::string(address),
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
