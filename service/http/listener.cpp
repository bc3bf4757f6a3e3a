#include "http/listener.hpp"

#include <boost/system/error_code.hpp>

namespace service {

std::expected<void, std::string> listen_on(boost::asio::ip::tcp::acceptor& acceptor,
                                           const std::string& host, unsigned short port) {
  using tcp = boost::asio::ip::tcp;
  const std::string where =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(host, error);
  if (error) return std::unexpected("cannot listen on " + where + ": not an IP address");
  const tcp::endpoint endpoint(address, port);
  // SO_REUSEADDR so that a restart can bind at once while old connections linger; never
  // SO_REUSEPORT, which would let a second process share a busy port. Each call leaves its
  // failure in `error` (its returned copy of it is not needed).
  static_cast<void>(acceptor.open(endpoint.protocol(), error));
  if (!error) static_cast<void>(acceptor.set_option(tcp::acceptor::reuse_address(true), error));
  if (!error) static_cast<void>(acceptor.bind(endpoint, error));
  if (!error) {
    static_cast<void>(acceptor.listen(boost::asio::socket_base::max_listen_connections, error));
  }
  if (error) return std::unexpected("cannot listen on " + where + ": " + error.message());
  return {};
}

}  // namespace service
