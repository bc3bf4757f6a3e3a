#include "ops/failure_reports.hpp"

#include <iterator>

#include "ops/metrics.hpp"
#include "ops/request_log.hpp"
#include "quillmere/failure_report.hpp"

namespace service {

namespace {
constexpr std::chrono::hours WINDOW{1};
// Past this many players with recent reports, those whose last report is older than the window
// are swept out, so the map stays as small as the last hour's reporters.
constexpr std::size_t SWEEP_AT = 4096;
}  // namespace

FailureReports::FailureReports(Metrics& metrics, Log& log, std::size_t per_hour)
    : metrics_(metrics), log_(log), per_hour_(per_hour) {}

int FailureReports::take(std::string_view player, std::string_view body,
                         std::chrono::steady_clock::time_point now) {
  const auto report = quillmere::read_report(body);
  if (!report) return 400;
  {
    const std::lock_guard lock(mutex_);
    if (recent_.size() >= SWEEP_AT) {
      std::erase_if(recent_, [&](const auto& entry) {
        return entry.second.empty() || now - entry.second.back() >= WINDOW;
      });
    }
    auto found = recent_.find(player);
    if (found == recent_.end()) found = recent_.emplace(std::string(player), 0).first;
    auto& times = found->second;
    while (!times.empty() && now - times.front() >= WINDOW) times.pop_front();
    if (times.size() >= per_hour_) return 429;
    times.push_back(now);
  }
  metrics_.client_failure(report->stage, report->reason, report->platform);
  log_.client_failure(player, *report);
  return 204;
}

}  // namespace service
