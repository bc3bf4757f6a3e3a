/*
 * Turns an IP address and port, or a Unix path, into a listening acceptor and then runs the loop
 * that takes its connections. One of the two binding functions must open the acceptor before the
 * loop starts, and closing it is what ends the loop. Each accepted socket is first reduced to a
 * text key; only when the port's shared slots have room for that key does the socket go on to the
 * callback.
 */
#include "http/listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <sys/stat.h>
#include <sys/un.h>

#include <charconv>
#include <chrono>
#include <system_error>
#include <utility>

#include "ops/metrics.hpp"
#include "ops/request_log.hpp"

namespace service {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using local = net::local::stream_protocol;

// A colon in the host marks it as IPv6, so it must come without brackets: ::1 and 8443 give
// [::1]:8443.
std::string host_port(std::string_view host, unsigned short port) {
  const bool v6 = host.find(':') != std::string_view::npos;
  return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

std::optional<std::pair<std::string, unsigned short>> split_host_port(std::string_view text) {
  // The last colon divides the text, so those inside an IPv6 host stay with it: [::1]:8443 splits
  // into [::1] and 8443.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const std::string_view digits = text.substr(colon + 1);
  unsigned short port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // With the brackets gone, [] is an empty host; 70000 overflows the port type, and 80x stops
  // before the end of the digits.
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
  // Each step runs only while `error` is unset; a later call would otherwise overwrite the first
  // failure, which is the one to report.
  if (!error) static_cast<void>(acceptor.set_option(tcp::acceptor::reuse_address(true), error));
  if (!error) static_cast<void>(acceptor.bind(endpoint, error));
  if (!error) {
    static_cast<void>(acceptor.listen(net::socket_base::max_listen_connections, error));
  }
  if (error) return std::unexpected("cannot listen on " + where + ": " + error.message());
  return {};
}

std::expected<void, std::string> listen_on(LocalAcceptor& acceptor,
                                           const std::filesystem::path& path) {
  const std::string where = std::string(UNIX_PREFIX) + path.string();
  // The path must leave room for a terminating zero in sun_path, hence >= rather than >. This
  // comes before the endpoint is built, as its constructor throws on a path that is too long.
  if (path.native().empty() || path.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
    return std::unexpected("cannot listen on " + where + ": the path is empty or too long");
  }
  const local::endpoint endpoint(path.native());
  boost::system::error_code error;
  struct stat found {};
  // lstat judges a symbolic link itself, so even a link to a socket is refused below.
  if (::lstat(path.c_str(), &found) == 0) {
    if (!S_ISSOCK(found.st_mode)) {
      return std::unexpected("cannot listen on " + where + ": a file that is no socket is there");
    }
    // Something answering there is a live instance; a socket nobody answers on is a leftover.
    local::socket probe(acceptor.get_executor());
    static_cast<void>(probe.connect(endpoint, error));
    if (!error) {
      return std::unexpected("cannot listen on " + where + ": Address already in use");
    }
    // A failed removal is not reported here: the file is then still in the way, and bind below
    // fails with the message.
    std::error_code removed;
    std::filesystem::remove(path, removed);
  }
  error.clear();
  // Each call leaves its failure in `error`. Between bind and chmod the file may have a looser
  // mode, but nobody can connect to a socket that does not listen yet.
  static_cast<void>(acceptor.open(endpoint.protocol(), error));
  if (!error) static_cast<void>(acceptor.bind(endpoint, error));
  if (!error && ::chmod(path.c_str(), S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP) != 0) {
    error.assign(errno, boost::system::system_category());
  }
  if (!error) {
    static_cast<void>(acceptor.listen(net::socket_base::max_listen_connections, error));
  }
  if (error) return std::unexpected("cannot listen on " + where + ": " + error.message());
  return {};
}

namespace {

// None when the peer has already gone. Also turns off the delay of small writes; a failure of that
// is ignored, as the connection works without it.
std::optional<std::string> peer_address(tcp::socket& socket) {
  boost::system::error_code failed;
  const tcp::endpoint peer = socket.remote_endpoint(failed);
  if (failed) return std::nullopt;
  static_cast<void>(socket.set_option(tcp::no_delay(true), failed));
  return peer.address().to_string();
}

std::optional<std::string> peer_address(local::socket& socket) {
  boost::system::error_code failed;
  const local::endpoint self = socket.local_endpoint(failed);
  if (failed) return std::nullopt;
  return std::string(UNIX_PREFIX) + self.path();
}

}  // namespace

// `acceptor` and `port` are held by reference across every suspension and must outlive the
// coroutine; `next` and `start` are kept in its own frame.
template <class Acceptor>
net::awaitable<void> accept_connections(
    Acceptor& acceptor, Port& port, std::function<net::any_io_executor()> next,
    std::function<void(typename Acceptor::protocol_type::socket, Slot)> start) {
  using Socket = typename Acceptor::protocol_type::socket;
  constexpr auto with_error = net::as_tuple(net::use_awaitable);
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(next(), with_error);
    // Tested before `error`, since closing the acceptor also fails the pending accept. A close
    // during the pause below is noticed here too, once the next accept fails.
    if (!acceptor.is_open()) co_return;
    if (error) {
      net::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(with_error);
      continue;
    }
    auto address = peer_address(socket);
    if (!address) continue;
    if (!port.slots.take(*address)) {
      if (port.counted) {
        port.metrics.connection_refused();
        port.log.connection("connection_refused", *address,
                            "too many connections from this address");
      }
      continue;  // the socket closes here, unread
    }
    start(Socket(std::move(socket)), Slot(port.slots, std::move(*address)));
  }
}

// The template's body is visible only here, so another acceptor type needs its own instantiation
// beside these and a declaration in the header.
template net::awaitable<void> accept_connections(tcp::acceptor&, Port&,
                                                 std::function<net::any_io_executor()>,
                                                 std::function<void(tcp::socket, Slot)>);
template net::awaitable<void> accept_connections(LocalAcceptor&, Port&,
                                                 std::function<net::any_io_executor()>,
                                                 std::function<void(local::socket, Slot)>);

}  // namespace service
