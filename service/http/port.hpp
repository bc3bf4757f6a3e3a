// What the sessions of one listening port share: their deadlines, where they log and count, how
// many connections each address may hold, and the routes that answer their requests.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "http/address_slots.hpp"
#include "http/answer_budget.hpp"
#include "http/blocking_pool.hpp"
#include "http/client_address.hpp"
#include "http/reply.hpp"

namespace service {

class Log;
class Metrics;

using Request = boost::beast::http::request<boost::beast::http::string_body>;

struct Deadlines {
  std::chrono::milliseconds handshake{10'000};  // TCP accept to the end of the TLS handshake
  std::chrono::milliseconds head{10'000};       // the whole request head of a new connection
  std::chrono::milliseconds body{10'000};       // the whole request body
  std::chrono::milliseconds idle{5'000};        // a kept-alive connection's next request head
  // Each piece of an answer must start to leave within `write`, and leave in full within
  // `write` and a second for each 1,024 bytes (the launcher's own stall rate): a client that
  // reads nothing is cut, a steady slow reader keeps its download.
  std::chrono::milliseconds write{30'000};
  std::chrono::milliseconds lifetime{0};  // the whole connection from accept; 0: no bound
};

// Answers a port's requests: the request and the client's address in (empty for a request over
// the proxies' Unix socket that names no client), the reply out.
class Handler {
 public:
  Handler() = default;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  virtual ~Handler() = default;
  virtual boost::asio::awaitable<Reply> answer(const Request& request,
                                               const std::string& client) = 0;
};

struct Port {
  // Up to `per_address` connections from each address, `in_all` at once.
  Port(Deadlines deadlines_, Log& log_, Metrics& metrics_, Handler& handler_,
       std::size_t per_address, std::size_t in_all = std::numeric_limits<std::size_t>::max())
      : deadlines(deadlines_),
        log(log_),
        metrics(metrics_),
        handler(handler_),
        slots(per_address, in_all) {}

  Deadlines deadlines;
  Log& log;
  Metrics& metrics;
  Handler& handler;
  AddressSlots slots;
  // The players' port: its requests, connections and refused connections count in the metrics,
  // and the drain waits for its connections. The admin port's do not.
  bool counted = false;
  std::vector<Network> trusted_proxies;         // peers whose X-Forwarded-For names the client
  const std::atomic<bool>* draining = nullptr;  // once set, answers close their connections
  BlockingPool* files = nullptr;   // reads of release files from disk; none: on the I/O thread
  AnswerBudget* budget = nullptr;  // the bytes of file pieces in flight; none: unbounded
};

}  // namespace service
