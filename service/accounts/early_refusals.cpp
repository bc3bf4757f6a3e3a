/*
 * Two tables in memory, each behind its own mutex, answer for the store's counters by key.
 * KnownFull records refusals through full, answers from them in wait and drops them in forget or
 * once their window has ended. InHand counts places: take adds one to each key and hands back a
 * Places, whose end or reassignment returns them through give.
 */
#include "accounts/early_refusals.hpp"

#include <algorithm>

namespace service {

std::optional<std::int64_t> KnownFull::wait(std::span<const std::string> keys, std::int64_t now) {
  std::lock_guard lock(mutex_);
  std::int64_t longest = 0;
  bool held = false;  // some full counter is not yet due to be asked again
  for (const std::string& key : keys) {
    const auto found = full_.find(key);
    if (found == full_.end()) continue;
    if (found->second.until <= now) {
      full_.erase(found);  // its window has ended: the store starts it afresh
      continue;
    }
    // The longest wait counts, since every counter must have room: at now = 100, windows ending at
    // 110 and 130 give 30.
    longest = std::max(longest, found->second.until - now);
    held = held || found->second.recheck > now;
  }
  if (longest == 0) return std::nullopt;
  if (held) return longest;
  // Every full one is due: this caller asks the store, and the others wait for its answer.
  for (const std::string& key : keys) {
    // Moving recheck under the same lock lets one caller through: at now = 100 it becomes 101, so
    // others asking at 100 are still refused.
    const auto found = full_.find(key);
    if (found != full_.end()) found->second.recheck = now + RECHECK_SECONDS;
  }
  return std::nullopt;
}

void KnownFull::full(std::string_view key, std::int64_t until, std::int64_t now) {
  if (until <= now) return;
  std::lock_guard lock(mutex_);
  const Full entry{.until = until, .recheck = now + RECHECK_SECONDS};
  if (const auto found = full_.find(key); found != full_.end()) {
    found->second = entry;
    return;
  }
  // Ended windows are swept only at the cap; if that frees nothing, the new refusal goes
  // unrecorded.
  if (full_.size() >= MOST_REMEMBERED) {
    std::erase_if(full_, [now](const auto& item) { return item.second.until <= now; });
    if (full_.size() >= MOST_REMEMBERED) return;
  }
  full_.emplace(std::string(key), entry);
}

void KnownFull::forget(std::span<const std::string> keys) {
  std::lock_guard lock(mutex_);
  for (const std::string& key : keys) {
    if (const auto found = full_.find(key); found != full_.end()) full_.erase(found);
  }
}

std::size_t KnownFull::size() const {
  std::lock_guard lock(mutex_);
  return full_.size();
}

InHand::Places& InHand::Places::operator=(Places&& other) noexcept {
  if (this != &other) {
    if (in_hand_ != nullptr) in_hand_->give(keys_);
    in_hand_ = std::exchange(other.in_hand_, nullptr);
    keys_ = std::move(other.keys_);
  }
  return *this;
}

InHand::Places::~Places() {
  if (in_hand_ != nullptr) in_hand_->give(keys_);
}

std::optional<InHand::Places> InHand::take(std::span<const Share> shares) {
  std::lock_guard lock(mutex_);
  // All shares are checked before any is counted, so a refusal leaves nothing to undo.
  for (const Share& share : shares) {
    const auto found = held_.find(share.key);
    if (found != held_.end() && found->second >= share.most) return std::nullopt;
  }
  std::vector<std::string> keys;
  keys.reserve(shares.size());
  for (const Share& share : shares) {
    ++held_[share.key];
    keys.push_back(share.key);
  }
  // The moved-from temporary holds a null pointer, so its destructor skips give, which would lock
  // the mutex held here.
  return Places(*this, std::move(keys));
}

std::size_t InHand::held(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto found = held_.find(key);
  return found == held_.end() ? 0 : found->second;
}

void InHand::give(std::span<const std::string> keys) {
  std::lock_guard lock(mutex_);
  for (const std::string& key : keys) {
    const auto found = held_.find(key);
    if (found == held_.end()) continue;
    if (--found->second == 0) held_.erase(found);  // only what is in hand stays in memory
  }
}

}  // namespace service
