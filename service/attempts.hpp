// Failed sign-in attempts per player name and per client address over the last minute: past a
// limit, the service answers 429 without looking at the password.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace service {

class Attempts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto WINDOW = std::chrono::minutes(1);
  static constexpr std::size_t PER_NAME = 5;
  static constexpr std::size_t PER_ADDRESS = 20;

  // True when either the name or the address has used up its failures in the last minute.
  bool blocked(std::string_view name, std::string_view address, Clock::time_point now);
  void failed(std::string_view name, std::string_view address, Clock::time_point now);
  // Failures that say nothing about a player (a taken name on register) count for the address.
  void failed_address(std::string_view address, Clock::time_point now);

 private:
  using Log = std::map<std::string, std::deque<Clock::time_point>, std::less<>>;
  static std::size_t recent(Log& log, std::string_view key, Clock::time_point now);
  static void forget_old(Log& log, Clock::time_point now);
  std::mutex mutex_;
  Log names_;
  Log addresses_;
};

}  // namespace service
