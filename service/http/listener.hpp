// Opens a listening socket and accepts its connections, for the players' port and the admin port
// alike.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/address_slots.hpp"
#include "http/port.hpp"

namespace service {

// "host:port", with an IPv6 host in brackets ("[::1]:8443"), as logs and errors name a socket.
std::string host_port(std::string_view host, unsigned short port);
// The reverse, for HOST:PORT on a command line: the host without its brackets; none when the
// text is not one.
std::optional<std::pair<std::string, unsigned short>> split_host_port(std::string_view text);

// Binds `acceptor` to host:port (an IP address; port 0 picks a free one) and listens; on failure
// a line such as "cannot listen on 127.0.0.1:9443: Address already in use".
std::expected<void, std::string> listen_on(boost::asio::ip::tcp::acceptor& acceptor,
                                           const std::string& host, unsigned short port);

using LocalAcceptor = boost::asio::local::stream_protocol::acceptor;

// "unix:PATH", the form of a Unix socket on a command line, in logs and errors.
inline constexpr std::string_view UNIX_PREFIX = "unix:";

// Binds `acceptor` to a Unix-domain stream socket at `path` and listens. The socket file gets
// mode 0660 before it listens, so only its owner and group ever connect: put it in a folder of
// its own whose group is the proxies' (setgid, so the socket takes that group). A socket file
// left by an instance that ended is replaced; one that still answers, or a file of another
// kind, is not.
std::expected<void, std::string> listen_on(LocalAcceptor& acceptor,
                                           const std::filesystem::path& path);

// Accepts until `acceptor` closes, each connection on the executor `next` names, and hands it
// with its address's slot to `start`; a connection whose address (or the port) holds all its
// slots is closed unread. A Unix socket's peers have no address: they all count under the
// socket's "unix:PATH". After an accept error (out of descriptors and the like) it waits a
// moment rather than spin on the same error.
template <class Acceptor>
boost::asio::awaitable<void> accept_connections(
    Acceptor& acceptor, Port& port, std::function<boost::asio::any_io_executor()> next,
    std::function<void(typename Acceptor::protocol_type::socket, Slot)> start);

extern template boost::asio::awaitable<void> accept_connections(
    boost::asio::ip::tcp::acceptor&, Port&, std::function<boost::asio::any_io_executor()>,
    std::function<void(boost::asio::ip::tcp::socket, Slot)>);
extern template boost::asio::awaitable<void> accept_connections(
    LocalAcceptor&, Port&, std::function<boost::asio::any_io_executor()>,
    std::function<void(boost::asio::local::stream_protocol::socket, Slot)>);

}  // namespace service
