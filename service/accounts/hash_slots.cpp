/*
 * A counting gate: enter takes a free slot, queues for one or refuses, and the end of a Turn calls
 * leave, which frees the slot and wakes one waiter.
 */
#include "accounts/hash_slots.hpp"

#include <algorithm>

namespace service {

// With no slots at all, queued callers would wait forever.
HashSlots::HashSlots(std::size_t running, std::size_t waiting)
    : most_running_(std::max<std::size_t>(running, 1)), most_waiting_(waiting) {}

std::optional<HashSlots::Turn> HashSlots::enter() {
  std::unique_lock lock(mutex_);
  if (running_ < most_running_) {
    ++running_;
    return std::optional<Turn>(std::in_place, *this);
  }
  if (waiting_ >= most_waiting_) return std::nullopt;
  ++waiting_;
  // The condition is tested again on waking, as a newcomer may have taken the slot first.
  turn_free_.wait(lock, [this] { return running_ < most_running_; });
  --waiting_;
  ++running_;
  return std::optional<Turn>(std::in_place, *this);
}

void HashSlots::leave() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  turn_free_.notify_one();
}

std::size_t HashSlots::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::size_t HashSlots::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace service
