// Failure reports from launchers (POST /reports): each one checked strictly, limited per player,
// counted in the metrics and written as one log line. Free of any transport: the server hands in
// the player its ticket names and the body.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace service {

class Log;
class Metrics;

class FailureReports {
 public:
  // At most `per_hour` reports of one player are taken in any hour.
  FailureReports(Metrics& metrics, Log& log, std::size_t per_hour = 20);

  // The status to answer: 204 taken, 400 not a report (too large, malformed, unknown stage, key
  // or platform), 429 over the player's limit.
  int take(std::string_view player, std::string_view body,
           std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

 private:
  Metrics& metrics_;
  Log& log_;
  std::size_t per_hour_;
  std::mutex mutex_;
  // The times of each player's reports within the last hour; players with none are dropped.
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>, std::less<>> recent_;
};

}  // namespace service
