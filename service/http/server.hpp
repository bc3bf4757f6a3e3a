// The service's HTTPS server: event-driven (Asio, each connection on one of a set of I/O
// contexts, a thread each), so slow, idle and half-open clients cost a socket and a timer each,
// never a thread. Every phase of a connection has a deadline, each address may hold only so many
// connections, request heads are framed strictly (see session.hpp), password work runs on a
// bounded pool away from the I/O threads, and release files stream from disk at the pace the
// client reads.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/client_address.hpp"
#include "http/port.hpp"

namespace service {

class Accounts;
class Log;
class Metrics;

// The server's threads and queues, as the service's budget sets them.
struct Workers {
  std::size_t io_threads = 2;
  // Sign-in and account creation: one password hash each, and their reads and commits.
  std::size_t account_threads = 4;
  std::size_t lookup_threads = 4;  // ticket checks
  // Sign-ins and ticket checks waiting for a pool thread before 503 (--sign-in-queue).
  std::size_t account_queue = 128;
  std::size_t file_threads = 2;   // reads of release files that must wait for the disk
  std::size_t file_queue = 4096;  // reads waiting for the file pool before one is inline
};

struct ServerSettings {
  std::string host = "127.0.0.1";
  unsigned short port = 8443;  // 0 picks a free one
  // When set, the players' port is a Unix socket at this path instead of host:port, for an
  // instance that only the proxies in front of it may reach (see listen_on).
  std::filesystem::path socket;
  std::filesystem::path releases;
  std::vector<Network> trusted_proxies;  // peers whose X-Forwarded-For names the client
  Deadlines deadlines;
  std::size_t connections_per_address = 64;
  // The bytes of release file pieces in flight across all connections (see answer_budget.hpp).
  std::size_t answer_budget = std::size_t{256} << 20;
  Workers workers;
  // After SIGTERM or SIGINT: how long requests in flight may still take before the rest are cut.
  std::chrono::milliseconds drain{20'000};
  // On SIGHUP: a context with the certificate and key read again, or why that failed (the old
  // one then stays). Without it SIGHUP is ignored.
  std::function<std::expected<boost::asio::ssl::context, std::string>()> reload_tls;
  // The file under `releases` that answers the feed `name` ("<platform>.json") for `player`: the
  // staged or current feed of the player's channel. Runs on the lookup pool (it may ask the
  // store). Without it a feed is the file of its own name.
  std::function<std::optional<std::string>(std::string_view name, std::string_view player)>
      feed_for;
  // Takes a failure report (POST /reports) of `player`, answering with the status it gives.
  // Without it /reports is 404.
  std::function<int(std::string_view player, std::string_view body)> take_report;
};

class Server {
 public:
  // Binds and listens; on failure a line such as "cannot listen on 127.0.0.1:9443: Address
  // already in use".
  static std::expected<std::unique_ptr<Server>, std::string> listen(boost::asio::ssl::context tls,
                                                                    Accounts& accounts, Log& log,
                                                                    Metrics& metrics,
                                                                    const ServerSettings& settings);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  unsigned short port() const;  // 0 on a Unix socket
  // Serves until SIGINT or SIGTERM, then stops accepting and returns once the connections still
  // open have ended or the drain time is up. SIGHUP swaps in a new TLS context: connections
  // open by then keep the one they started with.
  void run();

  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);  // listen() is the way to get one

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace service
