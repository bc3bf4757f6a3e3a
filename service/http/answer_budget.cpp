#include "http/answer_budget.hpp"

#include <malloc.h>

#include <algorithm>

namespace service {

namespace {

// The answers at once that make a burst worth a trim; a few downloads leave little behind.
constexpr std::size_t BURST = 64;

}  // namespace

std::size_t AnswerBudget::take(std::size_t want, std::size_t least) {
  std::size_t left = free_.load(std::memory_order_relaxed);
  for (;;) {
    if (left < least) return 0;
    // A share of what is left: the first slow readers cannot take it all from the next ones.
    const std::size_t share = std::max(least, left / 8);
    const std::size_t taken = std::min({want, left, left >= 8 * want ? want : share});
    if (free_.compare_exchange_weak(left, left - taken, std::memory_order_relaxed)) return taken;
  }
}

AnswerBudget::Sending::Sending(AnswerBudget& budget) : budget_(budget) {
  const std::size_t now = budget_.sending_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::size_t most = budget_.most_sending_.load(std::memory_order_relaxed);
  while (most < now &&
         !budget_.most_sending_.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
  }
}

AnswerBudget::Sending::~Sending() {
  if (budget_.sending_.fetch_sub(1, std::memory_order_relaxed) != 1) return;
  if (budget_.most_sending_.exchange(0, std::memory_order_relaxed) < BURST) return;
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace service
