#include "http/admin.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <thread>
#include <utility>

#include "http/listener.hpp"
#include "http/session.hpp"

namespace service {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Operators and game servers are few: a handful of connections from each address is plenty, so
// that idle ones from one address never keep another out, and every phase of one has the same
// ten seconds. A connection ends 20 seconds after it was accepted whatever it does, so nothing
// holds a slot for long by asking again and again.
constexpr std::size_t CONNECTION_LIMIT = 64;
constexpr std::size_t PER_ADDRESS = 8;
constexpr std::chrono::seconds DEADLINE{10};
constexpr std::chrono::seconds LIFETIME{20};

class AdminRoutes final : public Handler {
 public:
  AdminRoutes(const AdminSettings& settings, Metrics& metrics)
      : settings_(settings), metrics_(metrics) {}
  net::awaitable<Reply> answer(const Request& request, const std::string& /*client*/) override {
    co_return admin_answer(settings_, metrics_, request);
  }

 private:
  const AdminSettings& settings_;
  Metrics& metrics_;
};

}  // namespace

struct Admin::Impl {
  Impl(AdminSettings settings_, Metrics& metrics, Log& log)
      : settings(std::move(settings_)),
        routes(settings, metrics),
        port({.handshake = DEADLINE,
              .head = DEADLINE,
              .body = DEADLINE,
              .idle = DEADLINE,
              .write = DEADLINE,
              .lifetime = LIFETIME},
             log, metrics, routes, PER_ADDRESS, CONNECTION_LIMIT) {}
  AdminSettings settings;
  AdminRoutes routes;
  Port port;
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
};

Admin::Admin(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Admin::~Admin() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

unsigned short Admin::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::expected<std::unique_ptr<Admin>, std::string> Admin::start(AdminSettings settings,
                                                                Metrics& metrics, Log& log) {
  auto impl = std::make_unique<Impl>(std::move(settings), metrics, log);
  if (auto listening = listen_on(impl->acceptor, impl->settings.host, impl->settings.port);
      !listening) {
    return std::unexpected(std::move(listening.error()));
  }
  Impl& admin = *impl;
  auto next = [&admin] { return net::any_io_executor(net::make_strand(admin.io)); };
  auto start = [&admin](tcp::socket socket, Slot slot) {
    const auto executor = socket.get_executor();
    net::co_spawn(executor, serve(admin.port, PlainStream(std::move(socket)), std::move(slot)),
                  net::detached);
  };
  net::co_spawn(admin.io, accept_connections(admin.acceptor, admin.port, next, start),
                net::detached);
  admin.thread = std::thread([&admin] { admin.io.run(); });
  return std::make_unique<Admin>(std::move(impl));
}

}  // namespace service
