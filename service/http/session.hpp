// One connection of a port from accept to close, over TLS (the players' port, on TCP or on the
// proxies' Unix socket) or plain TCP (the admin port): each phase under its deadline, heads
// framed strictly (see framing.hpp), each request with an id and a log line, the reply written
// at the pace the client reads, and a moment of lingering before the close so that the client
// reads the last answer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "http/address_slots.hpp"
#include "http/port.hpp"
#include "http/tls_stream.hpp"

namespace service {

using TlsStream = TlsOver<boost::beast::tcp_stream>;
using PlainStream = boost::beast::tcp_stream;
// The players' port on a Unix socket that only the proxies can open: every peer is a proxy, and
// a request's client is only ever the one its X-Forwarded-For names.
using LocalTlsStream = TlsOver<boost::beast::basic_stream<boost::asio::local::stream_protocol>>;

// Counts a connection as open for the metrics and for the drain, from accept to its end.
class Open {
 public:
  explicit Open(Metrics& metrics);
  Open(Open&& other) noexcept;
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;
  Open& operator=(Open&&) = delete;
  ~Open();

 private:
  Metrics* metrics_;
};

template <class Stream>
class Session {
 public:
  Session(Port& port, Stream stream, Slot slot);
  // Serves requests until the client leaves, a deadline passes or an answer closes.
  boost::asio::awaitable<void> run();

 private:
  struct Entry;
  boost::asio::awaitable<bool> write(const Entry& entry, unsigned version, bool keep, Reply& reply);
  boost::asio::awaitable<bool> write_file(FileBody& file);
  boost::asio::awaitable<void> linger_and_close();
  boost::asio::awaitable<bool> write_piece(std::string_view bytes);
  // Sets the stream's deadline `wait` from now, or at the end of the connection's lifetime.
  void arm(std::chrono::steady_clock::duration wait);

  Port& port_;
  Stream stream_;
  Slot slot_;
  std::optional<Open> open_;
  std::chrono::steady_clock::time_point ends_;
};

extern template class Session<TlsStream>;
extern template class Session<PlainStream>;
extern template class Session<LocalTlsStream>;

// Serves one connection in a coroutine of its own; `held` (the TLS context the stream was made
// with) lives as long as the connection.
template <class Stream>
boost::asio::awaitable<void> serve(Port& port, Stream stream, Slot slot,
                                   std::shared_ptr<const void> held = {}) {
  static_cast<void>(held);
  Session<Stream> session(port, std::move(stream), std::move(slot));
  co_await session.run();
}

}  // namespace service
