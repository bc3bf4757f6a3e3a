// The service's log: one line per request and per notable event on standard output, as JSON
// objects (one a line, for journald and log search) or as text for a person at a terminal.
// A line never holds a body, a query, a header value or anything else a client could use to
// sign in; every text that comes from outside is escaped, so no request can forge a line.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace quillmere {
struct FailureReport;
}

namespace service {

enum class LogFormat { Json, Text };

// One answered request.
struct RequestRecord {
  std::string_view id;      // also sent back as X-Request-Id
  std::string_view client;  // the forwarded address when the peer is a trusted proxy
  std::string_view method;
  std::string_view target;  // the query is cut off here, never written
  int status = 0;
  std::uint64_t bytes = 0;  // body bytes of the answer
  std::chrono::steady_clock::duration took{};
};

class Log {
 public:
  explicit Log(LogFormat format) : format_(format) {}

  void request(const RequestRecord& record);
  // A connection that ended before any request: a failed TLS handshake, a refused connection.
  // At most CONNECTION_LINES a second; the lines left out are counted in the next one written,
  // so a flood of bad connections cannot fill a disk.
  void connection(std::string_view event, std::string_view client, std::string_view reason);
  // Start, reload, stop: "info", "warning" or "error" and a fixed message with an optional
  // detail (a file name and why it failed).
  void notice(std::string_view level, std::string_view message, std::string_view detail = {});
  // A launcher's failure report, checked: the player and every field of the report.
  void client_failure(std::string_view player, const quillmere::FailureReport& report);

  static constexpr int CONNECTION_LINES = 20;

 private:
  void emit(const std::string& line);

  LogFormat format_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point window_{};
  int written_in_window_ = 0;
  std::uint64_t left_out_ = 0;
};

// 16 random lower-case hexadecimal digits.
std::string new_request_id();

// The current time as RFC 3339 in UTC with milliseconds, e.g. "2024-05-01T12:00:00.123Z".
std::string rfc3339_now();

// `text` as the inside of a JSON string; bytes outside printable ASCII as \u00XX, cut at 200
// bytes with "..." after.
std::string json_text(std::string_view text);

}  // namespace service
