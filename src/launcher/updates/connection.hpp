// The service connection: one HTTPS client per job, trusting only the pinned CA, with fixed time
// limits, no redirects and every arriving status returned as a response.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "messages.hpp"

namespace launcher::updates {

// The largest piece of a body a reader is ever handed at once.
inline constexpr std::size_t MAX_READ = 65536;

// What a body reader wants after a piece: more of the body, or to end the transfer here.
enum class BodyRead { More, Stop };

enum class Method { Get, Post };

// How long a request may take. Sign-in, account creation and the feed are small exchanges bounded
// as a whole; an artifact body may take hours on a slow link, so it is bounded by a stall limit
// instead (and a generous overall bound), never by the exchange limit.
struct Limits {
  std::chrono::milliseconds connect{8000};
  std::chrono::milliseconds exchange{120000};
  // A download fails when fewer than stall_bytes arrived per second over stall_window.
  long stall_bytes = 1024;
  std::chrono::seconds stall_window{30};
  std::chrono::milliseconds download{std::chrono::hours(6)};
};

// Which of the limits bounds a request.
enum class Bound { Exchange, Download };

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<std::string> headers;  // "Name: value" lines, added to the client's defaults
  std::string_view body;             // sent with Post
  Bound bound = Bound::Exchange;
  // Called once the final status has arrived: whether the body is read at all. Empty: never.
  std::function<bool(long status)> wants_body;
  // The body in arrival order, in pieces of 1 to MAX_READ bytes.
  std::function<BodyRead(std::span<const std::uint8_t> piece)> on_body;
};

struct Response {
  long status = 0;
  // True when the body went to the reader to its end; false when the reader declined it or
  // stopped it. A stop of our own is never a failure.
  bool body_complete = false;
};

// Why no usable response came back.
enum class Failure {
  // Nothing arrived: name lookup, connect, TLS trust or host name, time limit, a non-https
  // address, or a reply that is not HTTP.
  NoResponse,
  // The status arrived, but the body broke off (connection lost, time limit, bad framing).
  Interrupted,
};

// What the update service's answer to a feed or artifact request means when it is not a 200 with
// its body: none for a 200, else the message the download ends with.
std::optional<Message> update_refusal(const std::expected<Response, Failure>& response);

class Connection {
 public:
  // The compiled-in origin and CAs. Fails with "Release verification failed." when the CA
  // certificates cannot be read. `ca_pem` holds one or more PEM certificates and nothing else;
  // every one of them is trusted, and nothing besides them.
  static std::expected<Connection, Message> open();
  static std::expected<Connection, Message> open(std::string origin, std::string_view ca_pem,
                                                 const Limits& limits = Limits{});

  const std::string& origin() const;

  // Sends one request and blocks until it has ended. Every status that arrives (1xx aside) is a
  // response, redirects included, which are never followed.
  std::expected<Response, Failure> send(const Request& request);

  // Sends the requests `next` gives (none: no more) with at most `width` in flight at once, each
  // transfer on a connection of its own that is kept alive for the next request, with the same
  // trust and limits as send(). `done` receives each request as it ends; when it returns false,
  // the transfers still in flight are dropped and this returns. Fails only when no transfer can
  // be set up at all; a request's own failure goes to `done`. Calls on several threads at once are
  // safe: each has handles of its own, and `next` and `done` run on the calling thread.
  // `cancelled`, when given, is asked at least every tenth of a second (on the calling thread):
  // once it says true, the transfers in flight are dropped, as when `done` says false, without
  // waiting for one of them to end (another thread's failure need not wait out a stalled link).
  std::expected<void, Failure> send_parallel(
      std::size_t width, const std::function<std::optional<Request>()>& next,
      const std::function<bool(const Request&, const std::expected<Response, Failure>&)>& done,
      const std::function<bool()>& cancelled = {});

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  struct Impl;

 private:
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace launcher::updates
