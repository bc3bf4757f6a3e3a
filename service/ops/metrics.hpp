// The service's counters, read by /metrics on the admin listener in the Prometheus text format
// (version 0.0.4). Cheap enough to bump on every request from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace service {

class Metrics {
 public:
  // A public request's answer; the route label comes from the path ("session", "register",
  // "reports", "feed", "artifact" or "other"), so a client cannot make new series.
  void request(std::string_view method, std::string_view target, int status,
               std::chrono::steady_clock::duration took);
  void connection_opened() { open_connections_.fetch_add(1); }
  void connection_closed() { open_connections_.fetch_sub(1); }
  void tls_failure() { tls_failures_.fetch_add(1); }
  void connection_refused() { refused_connections_.fetch_add(1); }
  void release_bytes(std::uint64_t bytes) { release_bytes_.fetch_add(bytes); }
  // "valid", "unknown" (or expired) or "refused" (wrong server token).
  void ticket_check(std::string_view result);

  // A failure report a launcher sent; the labels are from a checked report (known values only, so
  // the series stay few).
  void client_failure(std::string_view stage, std::string_view reason, std::string_view platform);
  // Lines rendered after the counters on every scrape (the feeds' expiry). Set before serving.
  void set_extra(std::function<std::string()> extra) { extra_ = std::move(extra); }

  std::int64_t open_connections() const { return open_connections_.load(); }
  std::string render() const;

  // Upper bounds of the latency buckets, in seconds.
  static constexpr std::array<double, 12> BUCKETS = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                     0.5,   1,    2.5,   5,    10,  30};

 private:
  struct Histogram {
    std::array<std::uint64_t, BUCKETS.size()> below{};  // cumulative at render time
    std::uint64_t count = 0;
    double sum = 0;
  };

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, std::uint64_t> requests_;  // (route, status)
  std::map<std::string, Histogram> latency_;                       // route
  std::uint64_t password_checks_ = 0;
  std::uint64_t attempts_refused_ = 0;
  std::map<std::string, std::uint64_t> ticket_checks_;
  struct FailureKey {
    std::string stage, reason, platform;
    auto operator<=>(const FailureKey&) const = default;
  };
  std::map<FailureKey, std::uint64_t> client_failures_;
  std::function<std::string()> extra_;
  std::atomic<std::int64_t> open_connections_ = 0;
  std::atomic<std::uint64_t> tls_failures_ = 0;
  std::atomic<std::uint64_t> refused_connections_ = 0;
  std::atomic<std::uint64_t> release_bytes_ = 0;
};

}  // namespace service
