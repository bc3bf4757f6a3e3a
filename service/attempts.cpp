/*
 * Counts recent failures per name and per address in a sliding window, as queues of times with the
 * oldest in front. The failed methods append, and blocked compares the counts with the limits. The
 * helpers recent and forget_old take no lock, so their callers must hold the mutex.
 */
#include "attempts.hpp"

namespace service {

std::size_t Attempts::recent(Log& log, std::string_view key, Clock::time_point now) {
  const auto found = log.find(key);
  if (found == log.end()) return 0;
  auto& times = found->second;
  while (!times.empty() && now - times.front() >= WINDOW) times.pop_front();
  return times.size();
}

// Keeps the maps from growing with names and addresses that stopped failing long ago.
void Attempts::forget_old(Log& log, Clock::time_point now) {
  // Taking the iterator that erase returns keeps the loop valid after a removal.
  for (auto entry = log.begin(); entry != log.end();) {
    auto& times = entry->second;
    while (!times.empty() && now - times.front() >= WINDOW) times.pop_front();
    entry = times.empty() ? log.erase(entry) : std::next(entry);
  }
}

bool Attempts::blocked(std::string_view name, std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Reaching a limit already blocks, and a failure exactly WINDOW old no longer counts.
  return recent(names_, name, now) >= PER_NAME || recent(addresses_, address, now) >= PER_ADDRESS;
}

void Attempts::failed(std::string_view name, std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  forget_old(names_, now);
  forget_old(addresses_, now);
  names_[std::string(name)].push_back(now);
  addresses_[std::string(address)].push_back(now);
}

void Attempts::failed_address(std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  forget_old(addresses_, now);
  addresses_[std::string(address)].push_back(now);
}

}  // namespace service
