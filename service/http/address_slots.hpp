// How many connections a port holds at once, from each address and in all; a connection beyond
// either is closed unread.
#pragma once

#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace service {

class AddressSlots {
 public:
  explicit AddressSlots(std::size_t per_address,
                        std::size_t in_all = std::numeric_limits<std::size_t>::max())
      : per_address_(per_address), in_all_(in_all) {}

  // Takes a slot for `address`; false when it or the port holds all it may.
  bool take(const std::string& address);
  void give(const std::string& address);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> held_;
  std::size_t held_in_all_ = 0;
  std::size_t per_address_;
  std::size_t in_all_;
};

// A connection's hold on one of its address's slots, given back when the connection ends.
class Slot {
 public:
  Slot(AddressSlots& slots, std::string address) : slots_(&slots), address_(std::move(address)) {}
  Slot(Slot&& other) noexcept
      : slots_(std::exchange(other.slots_, nullptr)), address_(std::move(other.address_)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  Slot& operator=(Slot&&) = delete;
  ~Slot() {
    if (slots_) slots_->give(address_);
  }
  const std::string& address() const { return address_; }

 private:
  AddressSlots* slots_;
  std::string address_;
};

}  // namespace service
