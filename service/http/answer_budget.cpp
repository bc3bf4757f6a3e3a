#include "http/answer_budget.hpp"

#include <algorithm>

namespace service {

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

}  // namespace service
