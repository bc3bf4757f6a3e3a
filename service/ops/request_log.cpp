/*
 * Builds the service's log lines and writes them to standard output. Each Log method picks JSON or
 * plain text by format_, stamps the line with rfc3339_now(), passes text from outside through the
 * escaping helpers and hands the finished line to emit(). Connection lines are also limited per
 * second, and the number left out is carried into the next one written.
 */
#include "ops/request_log.hpp"

#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "quillmere/failure_report.hpp"

namespace service {

namespace {

// Counted in bytes of input, before escaping: 200 control bytes become 1200 characters of JSON,
// and "..." follows only when something was cut.
constexpr std::size_t TEXT_LIMIT = 200;

// Printable ASCII stays, the rest (and the characters that would end the JSON string or a text
// field) is escaped.
std::string escaped(std::string_view text, bool json) {
  std::string out;
  for (const char c : text.substr(0, TEXT_LIMIT)) {
    // Where char is signed, a byte such as 0xe9 would be negative, fail the range test's meaning
    // and print as ffffffe9; the cast keeps it within 0 to 255.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\' && c != '"') {
      out.push_back(c);
    } else {
      std::array<char, 8> code{};
      std::snprintf(code.data(), code.size(), json ? "\\u%04x" : "\\x%02x", byte);
      out += code.data();
    }
  }
  if (text.size() > TEXT_LIMIT) out += "...";
  return out;
}

// Keeps query strings out of the log; a target without '?' is returned whole.
std::string without_query(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

}  // namespace

std::string json_text(std::string_view text) {
  return escaped(text, true);
}

std::string new_request_id() {
  std::uint64_t bits = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&bits), sizeof bits) != 1) {
    // An id only has to tell lines apart; a counter does when the random source fails.
    static std::atomic<std::uint64_t> counter = 0;
    bits = ++counter;
  }
  // Sixteen hex digits and the terminating null. Leading zeros keep the width fixed, so a counter
  // value of 1 reads 0000000000000001.
  std::array<char, 17> text{};
  std::snprintf(text.data(), text.size(), "%016llx", static_cast<unsigned long long>(bits));
  return text.data();
}

std::string rfc3339_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Taken from the same clock reading as the seconds, so the two parts agree: 1700000000123 ms
  // since the epoch leaves 123.
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // gmtime_r fills this local struct instead of a shared static one, so threads can stamp lines at
  // once. Its years count from 1900 and its months from 0, hence the additions below.
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(milliseconds));
  return text.data();
}

void Log::request(const RequestRecord& r) {
  const double ms = std::chrono::duration<double, std::milli>(r.took).count();
  std::array<char, 32> took{};
  std::snprintf(took.data(), took.size(), "%.1f", ms);
  // The query goes before escaping, so it uses up none of the length limit.
  const std::string path = without_query(r.target);
  if (format_ == LogFormat::Json) {
    emit(R"({"time":")" + rfc3339_now() + R"(","level":"info","event":"request","request_id":")" +
         json_text(r.id) + R"(","client":")" + json_text(r.client) + R"(","method":")" +
         json_text(r.method) + R"(","path":")" + json_text(path) + R"(","status":)" +
         std::to_string(r.status) + R"(,"bytes":)" + std::to_string(r.bytes) +
         R"(,"duration_ms":)" + took.data() + "}\n");
  } else {
    emit(rfc3339_now() + " " + escaped(r.client, false) + " " + escaped(r.method, false) + " " +
         escaped(path, false) + " " + std::to_string(r.status) + " " + std::to_string(r.bytes) +
         "B " + took.data() + "ms id=" + escaped(r.id, false) + "\n");
  }
}

// Writes at most CONNECTION_LINES lines per window. If the limit were 10, 25 calls within one
// window would give 10 lines, and the first line of the next window would report 15 left out.
void Log::connection(std::string_view event, std::string_view client, std::string_view reason) {
  std::uint64_t left_out = 0;
  {
    const std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // A window opens with the first call at least one second after the previous one opened, not on
    // the clock's full seconds.
    if (now - window_ >= std::chrono::seconds(1)) {
      window_ = now;
      written_in_window_ = 0;
    }
    if (written_in_window_ >= CONNECTION_LINES) {
      ++left_out_;
      return;
    }
    ++written_in_window_;
    // Reads and clears the count under the lock, so two threads cannot both report the same
    // omitted lines. The lock ends before emit(), and a slow reader of the log does not hold up
    // the counting.
    left_out = std::exchange(left_out_, 0);
  }
  if (format_ == LogFormat::Json) {
    emit(R"({"time":")" + rfc3339_now() + R"(","level":"warning","event":")" + json_text(event) +
         R"(","client":")" + json_text(client) + R"(","reason":")" + json_text(reason) +
         R"(","left_out_before":)" + std::to_string(left_out) + "}\n");
  } else {
    emit(rfc3339_now() + " " + escaped(client, false) + " " + escaped(event, false) + ": " +
         escaped(reason, false) +
         (left_out > 0 ? " (" + std::to_string(left_out) + " such lines left out before)" : "") +
         "\n");
  }
}

void Log::notice(std::string_view level, std::string_view message, std::string_view detail) {
  if (format_ == LogFormat::Json) {
    // The last piece closes whichever string is open: the message when detail is empty, otherwise
    // the detail.
    emit(R"({"time":")" + rfc3339_now() + R"(","level":")" + json_text(level) +
         R"(","event":"notice","message":")" + json_text(message) +
         (detail.empty() ? std::string() : R"(","detail":")" + json_text(detail)) + "\"}\n");
  } else {
    emit(rfc3339_now() + " " + std::string(level) + ": " + std::string(message) +
         (detail.empty() ? std::string() : ": " + escaped(detail, false)) + "\n");
  }
}

// FailureReports::take() calls this once the report has been accepted and counted. The four
// numeric fields go out unquoted in JSON, so log readers get numbers.
void Log::client_failure(std::string_view player, const quillmere::FailureReport& report) {
  const auto n = [](std::uint64_t value) { return std::to_string(value); };
  if (format_ == LogFormat::Json) {
    emit(R"({"time":")" + rfc3339_now() +
         R"(","level":"warning","event":"client_failure","player":")" + json_text(player) +
         R"(","stage":")" + json_text(report.stage) + R"(","reason":")" + json_text(report.reason) +
         R"(","revision":)" + n(report.revision) + R"(,"launcher_build":)" +
         n(report.launcher_build) + R"(,"platform":")" + json_text(report.platform) +
         R"(","system":")" + json_text(report.system) + R"(","bytes":)" + n(report.bytes) +
         R"(,"duration_ms":)" + n(report.duration_ms) + "}\n");
  } else {
    emit(rfc3339_now() + " warning: client failure: " + escaped(player, false) + " " +
         report.stage + " " + report.reason + " revision " + n(report.revision) + " build " +
         n(report.launcher_build) + " " + report.platform + " (" + escaped(report.system, false) +
         ") " + n(report.bytes) + " bytes " + n(report.duration_ms) + " ms\n");
  }
}

// One write(2) per line, so lines from several threads never interleave.
void Log::emit(const std::string& line) {
  std::string_view left = line;
  while (!left.empty()) {
    const ssize_t wrote = ::write(STDOUT_FILENO, left.data(), left.size());
    // An interrupted write is tried again with the same bytes, so this test has to come before the
    // one that gives up.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;  // no one reads the log: the service goes on without it
    // write() may accept only part: after 120 of 300 bytes, the loop goes on with the other 180.
    left.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

}  // namespace service
