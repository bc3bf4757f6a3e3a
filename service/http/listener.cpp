#include "http/listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <charconv>
#include <chrono>
#include <utility>

#include "ops/metrics.hpp"
#include "ops/request_log.hpp"

namespace service {

namespace net = boost::asio;
using tcp = net::ip::tcp;

std::string host_port(std::string_view host, unsigned short port) {
  const bool v6 = host.find(':') != std::string_view::npos;
  return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

std::optional<std::pair<std::string, unsigned short>> split_host_port(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const std::string_view digits = text.substr(colon + 1);
  unsigned short port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (host.empty() || digits.empty() || error != std::errc() ||
      end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return std::pair{std::string(host), port};
}

std::expected<void, std::string> listen_on(tcp::acceptor& acceptor, const std::string& host,
                                           unsigned short port) {
  const std::string where = host_port(host, port);
  boost::system::error_code error;
  const auto address = net::ip::make_address(host, error);
  if (error) return std::unexpected("cannot listen on " + where + ": not an IP address");
  const tcp::endpoint endpoint(address, port);
  // SO_REUSEADDR so that a restart can bind at once while old connections linger; never
  // SO_REUSEPORT, which would let a second process share a busy port. Each call leaves its
  // failure in `error` (its returned copy of it is not needed).
  static_cast<void>(acceptor.open(endpoint.protocol(), error));
  if (!error) static_cast<void>(acceptor.set_option(tcp::acceptor::reuse_address(true), error));
  if (!error) static_cast<void>(acceptor.bind(endpoint, error));
  if (!error) {
    static_cast<void>(acceptor.listen(net::socket_base::max_listen_connections, error));
  }
  if (error) return std::unexpected("cannot listen on " + where + ": " + error.message());
  return {};
}

net::awaitable<void> accept_connections(tcp::acceptor& acceptor, Port& port,
                                        std::function<net::any_io_executor()> next,
                                        std::function<void(tcp::socket, Slot)> start) {
  constexpr auto with_error = net::as_tuple(net::use_awaitable);
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(next(), with_error);
    if (!acceptor.is_open()) co_return;
    if (error) {
      net::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(with_error);
      continue;
    }
    boost::system::error_code failed;
    const tcp::endpoint peer = socket.remote_endpoint(failed);
    if (failed) continue;
    std::string address = peer.address().to_string();
    if (!port.slots.take(address)) {
      if (port.counted) {
        port.metrics.connection_refused();
        port.log.connection("connection_refused", address,
                            "too many connections from this address");
      }
      continue;  // the socket closes here, unread
    }
    static_cast<void>(socket.set_option(tcp::no_delay(true), failed));
    start(tcp::socket(std::move(socket)), Slot(port.slots, std::move(address)));
  }
}

}  // namespace service
