#include "http/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "http/blocking_pool.hpp"
#include "http/listener.hpp"
#include "http/players.hpp"
#include "http/session.hpp"
#include "ops/metrics.hpp"
#include "ops/request_log.hpp"
#include "ops/systemd_notify.hpp"

namespace service {

namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

std::vector<std::unique_ptr<net::io_context>> make_workers(std::size_t count) {
  std::vector<std::unique_ptr<net::io_context>> workers;
  for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
    workers.push_back(std::make_unique<net::io_context>(1));
  }
  return workers;
}

}  // namespace

struct Server::Impl {
  Impl(ssl::context context, Accounts& accounts, Log& log, Metrics& metrics,
       const ServerSettings& settings_)
      : settings(settings_),
        tls(std::make_shared<ssl::context>(std::move(context))),
        account_pool(settings.workers.account_threads, settings.workers.account_queue),
        lookups(settings.workers.lookup_threads, settings.workers.account_queue),
        files(settings.workers.file_threads, settings.workers.file_queue),
        budget(settings.answer_budget),
        routes(accounts, account_pool, lookups, settings.releases,
               PlayerHooks{.feed_for = settings.feed_for, .take_report = settings.take_report}),
        port(settings.deadlines, log, metrics, routes, settings.connections_per_address),
        workers(make_workers(settings.workers.io_threads)) {
    port.counted = true;
    port.trusted_proxies = settings.trusted_proxies;
    port.draining = &draining;
    port.files = &files;
    port.budget = &budget;
  }

  ServerSettings settings;
  // Swapped whole on SIGHUP; each connection holds the one it started with until it ends.
  std::shared_ptr<ssl::context> tls;
  std::mutex tls_mutex;
  std::atomic<bool> draining = false;
  // The accounts let only one hash per core run at once; the second account thread per core
  // carries a request's database work meanwhile, so a wait for the disk never leaves a core idle.
  BlockingPool account_pool;
  BlockingPool lookups;
  BlockingPool files;
  AnswerBudget budget;
  PlayerRoutes routes;
  Port port;
  // Last, so that their end (which drops every connection still open) comes before the rest.
  // Each connection lives wholly on one worker context, run by one thread: its reads, writes
  // and timers never hop between threads, which on a context shared by all threads cost a
  // wake-up per TLS record and held one download to a fraction of what the link carries.
  std::vector<std::unique_ptr<net::io_context>> workers;
  std::size_t next_worker = 0;  // touched only by the accept loop
  // The acceptor, the signals and the drain, run by the thread that calls run().
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  LocalAcceptor local_acceptor{io};  // instead of `acceptor`, with settings.socket
  // Made before the service says it listens, so that a stop signal from then on is never lost.
  net::signal_set stop_signals{io, SIGINT, SIGTERM};
  net::signal_set reload_signals{io, SIGHUP};
  net::steady_timer drain_timer{io};

  std::shared_ptr<ssl::context> current_tls() {
    const std::lock_guard lock(tls_mutex);
    return tls;
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() {
  // The socket file would outlast the instance and refuse nobody a connect but answer none.
  if (!impl_->settings.socket.empty()) {
    std::error_code ignored;
    std::filesystem::remove(impl_->settings.socket, ignored);
  }
}

std::expected<std::unique_ptr<Server>, std::string> Server::listen(ssl::context tls,
                                                                   Accounts& accounts, Log& log,
                                                                   Metrics& metrics,
                                                                   const ServerSettings& settings) {
  auto impl = std::make_unique<Impl>(std::move(tls), accounts, log, metrics, settings);
  auto listening = settings.socket.empty() ? listen_on(impl->acceptor, settings.host, settings.port)
                                           : listen_on(impl->local_acceptor, settings.socket);
  if (!listening) return std::unexpected(std::move(listening.error()));
  return std::make_unique<Server>(std::move(impl));
}

unsigned short Server::port() const {
  return impl_->acceptor.is_open() ? impl_->acceptor.local_endpoint().port() : 0;
}

namespace {

// Ends the service once no connection is open or the drain time is up.
void wait_for_drain(Server::Impl& server, Clock::time_point until) {
  Metrics& metrics = server.port.metrics;
  if (metrics.open_connections() <= 0 || Clock::now() >= until) {
    if (metrics.open_connections() > 0) {
      server.port.log.notice("warning", "the drain time is up; cutting the connections still open",
                             std::to_string(metrics.open_connections()));
    }
    for (const auto& worker : server.workers) worker->stop();
    server.io.stop();
    return;
  }
  server.drain_timer.expires_after(std::chrono::milliseconds(20));
  server.drain_timer.async_wait(
      [&server, until](const boost::system::error_code&) { wait_for_drain(server, until); });
}

void await_reload(Server::Impl& server) {
  server.reload_signals.async_wait([&server](const boost::system::error_code& error, int) {
    if (error) return;
    if (server.settings.reload_tls) {
      notify_reloading();
      auto fresh = server.settings.reload_tls();
      if (fresh) {
        {
          const std::lock_guard lock(server.tls_mutex);
          server.tls = std::make_shared<ssl::context>(std::move(*fresh));
        }
        server.port.log.notice("info", "reloaded the certificate and key");
      } else {
        server.port.log.notice("error", "kept the old certificate and key", fresh.error());
      }
      notify_ready();
    }
    await_reload(server);
  });
}

// The players' TLS, over either kind of socket.
template <class Stream, class Socket>
void serve_player(Server::Impl& server, Socket socket, Slot slot) {
  std::shared_ptr<ssl::context> tls = server.current_tls();
  const auto executor = socket.get_executor();
  Stream stream(std::move(socket), *tls);
  net::co_spawn(executor, serve(server.port, std::move(stream), std::move(slot), std::move(tls)),
                net::detached);
}

net::awaitable<void> accept_players(Server::Impl& server) {
  auto next = [&server] {
    net::io_context& worker = *server.workers[server.next_worker];
    server.next_worker = (server.next_worker + 1) % server.workers.size();
    return net::any_io_executor(worker.get_executor());
  };
  if (!server.settings.socket.empty()) {
    co_await accept_connections(server.local_acceptor, server.port, next,
                                [&server](net::local::stream_protocol::socket socket, Slot slot) {
                                  serve_player<LocalTlsStream>(server, std::move(socket),
                                                               std::move(slot));
                                });
  } else {
    co_await accept_connections(
        server.acceptor, server.port, next, [&server](tcp::socket socket, Slot slot) {
          serve_player<TlsStream>(server, std::move(socket), std::move(slot));
        });
  }
}

}  // namespace

void Server::run() {
  Impl& server = *impl_;
  server.stop_signals.async_wait([&server](const boost::system::error_code&, int) {
    notify_stopping();
    server.port.log.notice("info", "stopping: no new connections, draining the open ones");
    server.draining = true;
    boost::system::error_code ignored;
    static_cast<void>(server.acceptor.close(ignored));
    static_cast<void>(server.local_acceptor.close(ignored));
    static_cast<void>(server.reload_signals.cancel(ignored));
    wait_for_drain(server, Clock::now() + server.settings.drain);
  });
  await_reload(server);
  net::co_spawn(server.io, accept_players(server), net::detached);
  std::vector<std::thread> threads;
  for (const auto& worker : server.workers) {
    threads.emplace_back([&context = *worker] {
      // Kept running while it has no connection; the drain stops it.
      const auto idle = net::make_work_guard(context);
      context.run();
    });
  }
  server.io.run();
  for (std::thread& thread : threads) thread.join();
  server.account_pool.stop();
  server.lookups.stop();
  server.files.stop();
}

}  // namespace service
