#include "http/session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <memory>
#include <type_traits>

#include "http/framing.hpp"
#include "http/sealer.hpp"
#include "ops/metrics.hpp"
#include "ops/request_log.hpp"

namespace service {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto with_error = net::as_tuple(net::use_awaitable);

constexpr std::size_t BUFFER_LIMIT = HEAD_LIMIT + BODY_LIMIT + 8 * 1024;
constexpr std::size_t PIECE = 256 * 1024;  // read from disk and handed to TLS per write
// The smallest piece when the answer budget runs low, and how long to wait for room when even
// that is not there.
constexpr std::size_t LEAST_PIECE = 16 * 1024;
constexpr std::chrono::milliseconds ROOM_WAIT{10};
// The unsent bytes the kernel may hold for a client whose window is full.
constexpr std::size_t UNSENT = 64 * 1024;
// The slowest steady reader whose download goes on: the launcher's own stall rate.
constexpr std::size_t SLOWEST_READER = 1024;  // bytes a second
constexpr std::size_t LINGER_LIMIT = 1 << 20;
constexpr std::chrono::seconds LINGER_TIME{2};

// The status that answers a head that could not be read, or none when the client just went
// away or ran out of time. The parser may have taken the request line already (a long field
// then follows it) or not (the line may be what is too long).
std::optional<int> head_refusal(const beast::error_code& error, const beast::flat_buffer& buffer,
                                const Request& partial) {
  if (error == http::error::header_limit) {
    if (!partial.target().empty()) return 431;
    const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
    const std::size_t line_end = seen.find("\r\n");
    return line_end == std::string_view::npos || line_end >= HEAD_LIMIT ? 414 : 431;
  }
  if (error == http::error::body_limit) return 413;  // a Content-Length above the limit
  if (error.category() != http::make_error_code(http::error::bad_method).category()) {
    return std::nullopt;
  }
  if (error == http::error::end_of_stream || error == http::error::partial_message ||
      error == http::error::need_more || error == http::error::buffer_overflow) {
    return std::nullopt;
  }
  return 400;
}

Reply refusal(int status) {
  return {.status = status, .fields = {{"Content-Type", "text/plain"}}, .body = std::string()};
}

// Up to `length` bytes of the file at `offset`. What is in the page cache is read here, where
// the piece is sealed next (it stays in this core's cache); what must come from the disk is read
// on the file pool, so that a cold disk never holds up the other connections of this I/O
// thread. Read here after all when that pool is full.
net::awaitable<long> read_piece(BlockingPool* files, const ReleaseFile& file, char* into,
                                std::size_t length, std::uint64_t offset) {
  if (const auto cached = file.read_cached(into, length, offset)) co_return *cached;
  if (!files) co_return file.read(into, length, offset);
  const auto got = co_await files->run<long>(
      [&file, into, length, offset] { return file.read(into, length, offset); });
  co_return got ? *got : file.read(into, length, offset);
}

}  // namespace

Open::Open(Metrics& metrics) : metrics_(&metrics) {
  metrics_->connection_opened();
}
Open::Open(Open&& other) noexcept : metrics_(std::exchange(other.metrics_, nullptr)) {}
Open::~Open() {
  if (metrics_) metrics_->connection_closed();
}

// One request's line in the log and, on a counted port, its count in the metrics, written once
// its status is known and before the answer leaves, so a client that has its answer can count on
// the line.
template <class Stream>
struct Session<Stream>::Entry {
  Port* port = nullptr;
  std::string id = new_request_id();
  std::string client = "-";
  std::string_view method = "-";
  std::string_view target = "-";
  Clock::time_point start = Clock::now();

  void write(int status, std::uint64_t bytes) const {
    const auto took = Clock::now() - start;
    if (port->counted) port->metrics.request(method, target, status, took);
    port->log.request({.id = id,
                       .client = client,
                       .method = method,
                       .target = target,
                       .status = status,
                       .bytes = bytes,
                       .took = took});
  }
};

template <class Stream>
Session<Stream>::Session(Port& port, Stream stream, Slot slot)
    : port_(port),
      stream_(std::move(stream)),
      slot_(std::move(slot)),
      ends_(port.deadlines.lifetime.count() > 0 ? Clock::now() + port.deadlines.lifetime
                                                : Clock::time_point::max()) {
  if (port_.counted) open_.emplace(port_.metrics);
}

template <class Stream>
void Session<Stream>::arm(Clock::duration wait) {
  const auto now = Clock::now();
  beast::get_lowest_layer(stream_).expires_at(ends_ - now > wait ? now + wait : ends_);
}

// One piece's bytes to the socket. Each write must take some of them within the write
// deadline, and the whole piece must leave within that deadline and a second for each
// SLOWEST_READER bytes: a client that takes nothing is cut after the deadline, one that drips
// below the launcher's stall rate soon after, and a steady slow reader above it keeps going.
template <class Stream>
net::awaitable<bool> Session<Stream>::write_piece(std::string_view bytes) {
  auto& layer = beast::get_lowest_layer(stream_);
  const auto due =
      Clock::now() + port_.deadlines.write + std::chrono::seconds(bytes.size() / SLOWEST_READER);
  while (!bytes.empty()) {
    const auto now = Clock::now();
    if (now >= due) co_return false;
    arm(std::min<Clock::duration>(port_.deadlines.write, due - now));
    const auto [error, written] =
        co_await layer.async_write_some(net::buffer(bytes.data(), bytes.size()), with_error);
    if (error) co_return false;
    bytes.remove_prefix(written);
  }
  co_return true;
}

template <class Stream>
net::awaitable<bool> Session<Stream>::write(const Entry& entry, unsigned version, bool keep,
                                            Reply& reply) {
  const auto fill = [&](auto& response) {
    response.set("X-Request-Id", entry.id);
    for (const auto& [name, value] : reply.fields) response.set(name, value);
    response.keep_alive(keep);
  };
  if (auto* text = std::get_if<std::string>(&reply.body)) {
    entry.write(reply.status, text->size());
    http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
    fill(response);
    response.body() = std::move(*text);
    response.prepare_payload();
    arm(port_.deadlines.write);
    const auto [error, written] = co_await http::async_write(stream_, response, with_error);
    co_return !error;
  }
  auto* file = std::get_if<FileBody>(&reply.body);
  http::response<http::empty_body> head{static_cast<http::status>(reply.status), version};
  fill(head);
  if (file) head.content_length(file->length);
  entry.write(reply.status, file ? file->length : 0);
  http::response_serializer<http::empty_body> serializer{head};
  arm(port_.deadlines.write);
  if (const auto [error, written] =
          co_await http::async_write_header(stream_, serializer, with_error);
      error) {
    co_return false;
  }
  if (!file) co_return true;
  co_return co_await write_file(*file);
}

// The file or the one range asked for, read from disk a piece at a time: each piece is read only
// once the previous one has been taken by the client, so a slow reader holds at most one piece,
// and the pieces of all connections together stay within the answer budget. Pieces grow from the
// least to whole ones while the client keeps up, and fall back to the least while it is behind
// (the kernel still holds unsent bytes for it): a fast reader gets whole pieces, two thousand
// slow ones hold a small part of the budget between them. As the budget runs low the pieces get
// smaller still; when it is spent a connection waits for room, up to the write deadline.
template <class Stream>
net::awaitable<bool> Session<Stream>::write_file(FileBody& body) {
  std::optional<Sealer> sealer;
  if constexpr (!std::is_same_v<Stream, PlainStream>) sealer.emplace(stream_.native_handle());
  // A piece is held twice while it is sealed, as read and as records; once sealed, only the
  // records wait for the client.
  const auto held = [&](std::size_t length) {
    return sealer ? length + sealer->sealed_size(length) : length;
  };
  // The longest piece whose holding fits in `granted` (the bytes held grow with the length).
  const auto fitting = [&](std::size_t granted, std::size_t want) {
    std::size_t length = sealer ? std::min(want, granted / 2) : std::min(want, granted);
    while (length > 0 && held(length) > granted) length -= std::min(length, std::size_t{64});
    return length;
  };
  const int socket = beast::get_lowest_layer(stream_).socket().native_handle();
  // The kernel takes at most UNSENT bytes beyond what the client's window admits: a piece then
  // leaves at about the pace the client reads instead of at once into megabytes of socket
  // buffer, and what is still unsent tells that the client is behind. (A proxy on a Unix socket
  // has neither: its pieces grow whole, and it buffers for its own clients.)
  const int unsent_limit = static_cast<int>(UNSENT);
  ::setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent_limit, sizeof unsent_limit);
  std::optional<AnswerBudget::Sending> sending;
  if (port_.budget) sending.emplace(*port_.budget);
  net::steady_timer room(stream_.get_executor());
  std::size_t pace = LEAST_PIECE;
  std::uint64_t offset = body.first;
  std::uint64_t left = body.length;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, pace));
    std::size_t granted = held(want);
    if (port_.budget) {
      const auto waited_until = Clock::now() + port_.deadlines.write;
      const std::size_t least = held(std::min(want, LEAST_PIECE));
      while ((granted = port_.budget->take(held(want), least)) == 0) {
        if (Clock::now() >= waited_until) co_return false;
        room.expires_after(ROOM_WAIT);
        if (const auto [error] = co_await room.async_wait(with_error); error) co_return false;
      }
    }
    struct GiveBack {
      AnswerBudget* budget;
      std::size_t bytes;
      void give(std::size_t some) {
        if (budget) budget->give(some);
        bytes -= some;
      }
      ~GiveBack() {
        if (budget) budget->give(bytes);
      }
    } give_back{port_.budget, granted};
    const std::size_t length = fitting(granted, want);
    auto piece = std::make_unique_for_overwrite<char[]>(length);
    const long got = co_await read_piece(port_.files, body.file, piece.get(), length, offset);
    // The file shrank or failed: the client sees a short body and the connection ends.
    if (got <= 0) co_return false;
    std::string_view out(piece.get(), static_cast<std::size_t>(got));
    if (sealer) {
      const auto sealed = sealer->seal(piece.get(), static_cast<std::size_t>(got));
      if (!sealed) co_return false;
      out = *sealed;
      piece.reset();
      give_back.give(length);
    }
    const bool sent = co_await write_piece(out);
    if (sealer) sealer->forget();
    if (!sent) co_return false;
    if (port_.counted) port_.metrics.release_bytes(static_cast<std::uint64_t>(got));
    offset += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
    int unsent = 0;
    const bool behind = ::ioctl(socket, SIOCOUTQNSD, &unsent) == 0 &&
                        static_cast<std::size_t>(unsent) >= LEAST_PIECE;
    pace = behind ? LEAST_PIECE : std::min(PIECE, 2 * pace);
  }
  co_return true;
}

// Ends a connection after an answer. What the client still sends (say the rest of a refused
// body) is read and dropped for a moment, so that closing with unread data does not reset the
// connection before the client has read the answer.
template <class Stream>
net::awaitable<void> Session<Stream>::linger_and_close() {
  auto& layer = beast::get_lowest_layer(stream_);
  beast::error_code ignored;
  static_cast<void>(layer.socket().shutdown(tcp::socket::shutdown_send, ignored));
  std::array<char, 4096> scratch;
  std::size_t dropped = 0;
  layer.expires_after(LINGER_TIME);
  while (dropped < LINGER_LIMIT) {
    const auto [error, got] = co_await layer.async_read_some(net::buffer(scratch), with_error);
    if (error) break;
    dropped += got;
  }
  layer.close();
}

template <class Stream>
net::awaitable<void> Session<Stream>::run() {
  const Deadlines& deadlines = port_.deadlines;
  if constexpr (!std::is_same_v<Stream, PlainStream>) {
    arm(deadlines.handshake);
    if (const auto [error] =
            co_await stream_.async_handshake(net::ssl::stream_base::server, with_error);
        error) {
      port_.metrics.tls_failure();
      port_.log.connection("tls_handshake_failed", slot_.address(), error.message());
      co_return;
    }
  }

  beast::flat_buffer buffer(BUFFER_LIMIT);
  for (bool kept = false;; kept = true) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(HEAD_LIMIT);
    parser.body_limit(BODY_LIMIT);
    // One deadline for the whole head, however it trickles in.
    arm(kept ? deadlines.idle : deadlines.head);
    const auto [head_error, head_size] =
        co_await http::async_read_header(stream_, buffer, parser, with_error);
    if (head_error) {
      if (const auto status = head_refusal(head_error, buffer, parser.get())) {
        // The request line, when the parser got that far (a long field, a body over the cap).
        const Request& partial = parser.get();
        Entry unread{.port = &port_, .client = slot_.address()};
        if (!partial.target().empty()) {
          unread.method = partial.method_string();
          unread.target = partial.target();
        }
        Reply refused = refusal(*status);
        co_await write(unread, 11, false, refused);
        co_await linger_and_close();
      }
      co_return;
    }

    const Request& request = parser.get();
    Entry entry{.port = &port_,
                .client = slot_.address(),
                .method = request.method_string(),
                .target = request.target()};
    if (const auto status = framing_refusal(request)) {
      Reply refused = refusal(*status);
      co_await write(entry, request.version(), false, refused);
      co_await linger_and_close();
      co_return;
    }
    if (!parser.is_done()) {
      if (beast::iequals(request[http::field::expect], "100-continue")) {
        static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        arm(deadlines.write);
        if (const auto [error, written] =
                co_await net::async_write(stream_, net::buffer(go_on), with_error);
            error) {
          co_return;
        }
      }
      arm(deadlines.body);
      if (const auto [error, read] = co_await http::async_read(stream_, buffer, parser, with_error);
          error) {
        co_return;
      }
    }

    // A draining service answers what it has and then closes.
    const bool keep = request.keep_alive() && !(port_.draining && *port_.draining);
    std::string forwarded_for;
    for (auto [at, end] = request.equal_range("X-Forwarded-For"); at != end; ++at) {
      if (!forwarded_for.empty()) forwarded_for += ',';
      forwarded_for += at->value();
    }
    // Empty when a request over the proxies' socket names no client (see forwarded_client).
    std::string client;
    if constexpr (std::is_same_v<Stream, LocalTlsStream>) {
      client = forwarded_client(forwarded_for, port_.trusted_proxies).value_or("");
    } else {
      client = client_address(slot_.address(), forwarded_for, port_.trusted_proxies);
    }
    if (!client.empty()) entry.client = client;
    Reply reply = co_await port_.handler.answer(request, client);
    if (!co_await write(entry, request.version(), keep, reply)) co_return;
    if (!keep) break;
  }
  co_await linger_and_close();
}

template class Session<TlsStream>;
template class Session<PlainStream>;
template class Session<LocalTlsStream>;

}  // namespace service
