// Opens a listening socket for the players' port and the admin port alike.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <expected>
#include <string>

namespace service {

// Binds `acceptor` to host:port (an IP address; port 0 picks a free one) and listens; on failure
// a line such as "cannot listen on 127.0.0.1:9443: Address already in use".
std::expected<void, std::string> listen_on(boost::asio::ip::tcp::acceptor& acceptor,
                                           const std::string& host, unsigned short port);

}  // namespace service
