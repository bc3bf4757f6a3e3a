/*
 * Counts what the service does and writes the totals out as Prometheus text. Requests, ticket
 * checks and client failures go into maps guarded by one mutex, which render() also holds, while
 * connection, handshake and release byte totals are atomics that it loads without needing that
 * lock. Map entries appear on first use, so a route or status has no sample until it has been
 * seen. Latencies are stored per bucket and summed up only while rendering.
 */
#include "ops/metrics.hpp"

#include <concepts>
#include <cstdio>

namespace service {

namespace {

// The query is cut first, so GET /releases/a.json?x=1 is still "feed". Without a '?', find gives
// npos and substr keeps the whole target. The method counts too: GET /session is "other".
std::string_view route_of(std::string_view method, std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (method == "POST" && path == "/session") return "session";
  if (method == "POST" && path == "/register") return "register";
  if (method == "POST" && path == "/reports") return "reports";
  if (method == "GET" && path.starts_with("/releases/")) {
    if (path.ends_with(".json")) return "feed";
    if (path.ends_with(".bin")) return "artifact";
  }
  return "other";
}

// Six significant digits without trailing zeros: 0.005 stays "0.005" and 30.0 becomes "30", so the
// le labels read like the bounds in BUCKETS.
std::string number(double value) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.6g", value);
  return text.data();
}

// The HELP and TYPE lines that open a metric family; its samples follow.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// A family of one sample without labels: a plain counter or gauge.
void single(std::string& out, std::string_view name, std::string_view type, std::string_view help,
            std::integral auto value) {
  family(out, name, type, help);
  out.append(name).append(" ").append(std::to_string(value)).append("\n");
}

}  // namespace

void Metrics::request(std::string_view method, std::string_view target, int status,
                      std::chrono::steady_clock::duration took) {
  // Route and seconds are worked out before the lock is taken, to keep the time under it short.
  const std::string route(route_of(method, target));
  const double seconds = std::chrono::duration<double>(took).count();
  const std::lock_guard lock(mutex_);
  ++requests_[{route, status}];
  Histogram& histogram = latency_[route];
  // Only the first bucket that fits is bumped: 0.03 s goes to index 3, the 0.05 bound. Without the
  // break, render() would add the same request several times over. A request above 30 s lands in
  // no bucket and shows only in count and sum.
  for (std::size_t i = 0; i < BUCKETS.size(); ++i) {
    if (seconds <= BUCKETS[i]) {
      ++histogram.below[i];
      break;
    }
  }
  ++histogram.count;
  histogram.sum += seconds;
  // A sign-in answered 200 or 401 has checked a password; 429 is an attempt the limits refused.
  if (route == "session" && (status == 200 || status == 401)) ++password_checks_;
  if ((route == "session" || route == "register") && status == 429) ++attempts_refused_;
}

void Metrics::ticket_check(std::string_view result) {
  const std::lock_guard lock(mutex_);
  ++ticket_checks_[std::string(result)];
}

std::string Metrics::render() const {
  std::string out;
  // Held until the text is complete, so the map figures belong to one moment and request() waits
  // meanwhile. The atomics can still move between two samples.
  const std::lock_guard lock(mutex_);
  family(out, "quillmere_requests_total", "counter",
         "Public requests answered, by route and status.");
  for (const auto& [key, count] : requests_) {
    out += "quillmere_requests_total{route=\"" + key.first + "\",status=\"" +
           std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
  }
  family(out, "quillmere_request_duration_seconds", "histogram",
         "Time from a request's head to its answer.");
  for (const auto& [route, histogram] : latency_) {
    // Prometheus buckets are cumulative. A single 0.03 s request gives 0 up to le="0.025" and 1
    // from le="0.05" on.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < BUCKETS.size(); ++i) {
      cumulative += histogram.below[i];
      out += "quillmere_request_duration_seconds_bucket{route=\"" + route + "\",le=\"" +
             number(BUCKETS[i]) + "\"} " + std::to_string(cumulative) + "\n";
    }
    // The total count serves as the +Inf bucket, which takes in requests slower than the last
    // bound.
    out += "quillmere_request_duration_seconds_bucket{route=\"" + route + "\",le=\"+Inf\"} " +
           std::to_string(histogram.count) + "\n";
    out += "quillmere_request_duration_seconds_sum{route=\"" + route + "\"} " +
           number(histogram.sum) + "\n";
    out += "quillmere_request_duration_seconds_count{route=\"" + route + "\"} " +
           std::to_string(histogram.count) + "\n";
  }
  single(out, "quillmere_password_checks_total", "counter", "Sign-ins that checked a password.",
         password_checks_);
  single(out, "quillmere_attempts_refused_total", "counter",
         "Sign-ins and registrations refused by the attempt limits.", attempts_refused_);
  single(out, "quillmere_open_connections", "gauge", "Public connections open now.",
         open_connections_.load());
  single(out, "quillmere_tls_handshake_failures_total", "counter",
         "Connections whose TLS handshake failed.", tls_failures_.load());
  single(out, "quillmere_refused_connections_total", "counter",
         "Connections refused for the per-address limit.", refused_connections_.load());
  single(out, "quillmere_release_bytes_total", "counter", "Bytes of release files sent.",
         release_bytes_.load());
  family(out, "quillmere_ticket_checks_total", "counter",
         "Ticket checks by game servers, by result.");
  // The fixed list makes each result appear as 0 before its first check. A new result passed to
  // ticket_check() has to be added here to be rendered.
  for (const char* result : {"valid", "unknown", "refused"}) {
    const auto it = ticket_checks_.find(result);
    out += std::string("quillmere_ticket_checks_total{result=\"") + result + "\"} " +
           std::to_string(it == ticket_checks_.end() ? 0 : it->second) + "\n";
  }
  family(out, "quillmere_client_failures_total", "counter",
         "Failures launchers reported, by stage, message key and platform.");
  for (const auto& [key, count] : client_failures_) {
    out += "quillmere_client_failures_total{stage=\"" + key.stage + "\",reason=\"" + key.reason +
           "\",platform=\"" + key.platform + "\"} " + std::to_string(count) + "\n";
  }
  // Calling an empty std::function would throw, hence the test. The callback runs with mutex_
  // held, so it must not call a method of this object that locks it.
  if (extra_) out += extra_();
  return out;
}

void Metrics::client_failure(std::string_view stage, std::string_view reason,
                             std::string_view platform) {
  const std::lock_guard lock(mutex_);
  ++client_failures_[{std::string(stage), std::string(reason), std::string(platform)}];
}

}  // namespace service
