// The service's HTTPS server: event-driven (Asio, each connection on one of a thread-per-core set
// of contexts), so slow, idle and half-open clients cost a socket and a timer each, never a thread.
// Every phase of a connection has a deadline, each address may hold only so many connections,
// request heads are framed strictly (see framing.hpp), password work runs on a bounded pool away
// from the I/O threads, and release files stream from disk at the pace the client reads.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/client_address.hpp"

namespace service {

class Accounts;
class Log;
class Metrics;

struct Limits {
  std::chrono::milliseconds handshake{10'000};  // TCP accept to the end of the TLS handshake
  std::chrono::milliseconds head{10'000};       // the whole request head of a new connection
  std::chrono::milliseconds body{10'000};       // the whole request body
  std::chrono::milliseconds idle{5'000};        // a kept-alive connection's next request head
  std::chrono::milliseconds write{30'000};      // each piece of an answer to leave
  std::size_t connections_per_address = 64;
  // Sign-ins and ticket checks waiting for a pool thread before 503 (--sign-in-queue): a
  // quarter of a second of password hashes on 16 cores, and little memory.
  std::size_t account_queue = 128;
};

struct ServerSettings {
  std::string host = "127.0.0.1";
  unsigned short port = 8443;  // 0 picks a free one
  std::filesystem::path releases;
  std::vector<Network> trusted_proxies;  // peers whose X-Forwarded-For names the client
  Limits limits;
  // After SIGTERM or SIGINT: how long requests in flight may still take before the rest are cut.
  std::chrono::milliseconds drain{20'000};
  // On SIGHUP: a context with the certificate and key read again, or why that failed (the old
  // one then stays). Without it SIGHUP is ignored.
  std::function<std::expected<boost::asio::ssl::context, std::string>()> reload_tls;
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

  unsigned short port() const;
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
