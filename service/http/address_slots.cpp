/*
 * Counts connections per address and in all under one mutex, so a slot is checked and taken in one
 * step.
 */
#include "http/address_slots.hpp"

namespace service {

bool AddressSlots::take(const std::string& address) {
  const std::lock_guard lock(mutex_);
  if (held_in_all_ >= in_all_) return false;
  std::size_t& held = held_[address];
  if (held >= per_address_) {
    // With a limit of zero, operator[] has just created this entry; erasing it keeps refused
    // addresses out of the map.
    if (held == 0) held_.erase(address);
    return false;
  }
  ++held;
  ++held_in_all_;
  return true;
}

void AddressSlots::give(const std::string& address) {
  const std::lock_guard lock(mutex_);
  const auto it = held_.find(address);
  if (it == held_.end()) return;
  --held_in_all_;
  if (--it->second == 0) held_.erase(it);
}

}  // namespace service
