#include "http/server.hpp"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "accounts/accounts.hpp"
#include "http/framing.hpp"
#include "http/listener.hpp"
#include "http/ranges.hpp"
#include "http/release_headers.hpp"
#include "http/routes.hpp"
#include "ops/metrics.hpp"
#include "ops/request_log.hpp"
#include "ops/systemd_notify.hpp"

namespace service {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Stream = beast::ssl_stream<beast::tcp_stream>;
using Request = http::request<http::string_body>;
using Clock = std::chrono::steady_clock;
constexpr auto with_error = net::as_tuple(net::use_awaitable);

constexpr std::size_t BUFFER_LIMIT = HEAD_LIMIT + BODY_LIMIT + 8 * 1024;
constexpr std::size_t PIECE = 256 * 1024;  // read from disk and handed to TLS per write
constexpr std::size_t LINGER_LIMIT = 1 << 20;
constexpr std::size_t FILE_QUEUE = 4096;  // reads waiting for the file pool before one is inline
constexpr std::chrono::seconds LINGER_TIME{2};

// ---- the request log ---------------------------------------------------------------------------

// One request's line in the log and its count in the metrics, written once its status is known
// and before the answer leaves, so a client that has its answer can count on the line.
struct LogEntry {
  Log* log = nullptr;
  Metrics* metrics = nullptr;
  std::string id = new_request_id();
  std::string client = "-";
  std::string_view method = "-";
  std::string_view target = "-";
  Clock::time_point start = Clock::now();

  void write(int status, std::uint64_t bytes) const {
    const auto took = Clock::now() - start;
    if (metrics) metrics->request(method, target, status, took);
    if (log) {
      log->request({.id = id,
                    .client = client,
                    .method = method,
                    .target = target,
                    .status = status,
                    .bytes = bytes,
                    .took = took});
    }
  }
};

// ---- per-address connection slots -------------------------------------------------------------

class AddressSlots {
 public:
  explicit AddressSlots(std::size_t limit) : limit_(limit) {}
  bool take(const std::string& address) {
    const std::lock_guard lock(mutex_);
    std::size_t& held = held_[address];
    if (held >= limit_) return false;
    ++held;
    return true;
  }
  void give(const std::string& address) {
    const std::lock_guard lock(mutex_);
    const auto it = held_.find(address);
    if (it != held_.end() && --it->second == 0) held_.erase(it);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> held_;
  std::size_t limit_;
};

// A connection's hold on one of its address's slots, given back when the connection ends.
class Slot {
 public:
  Slot(AddressSlots& slots, std::string address) : slots_(&slots), address_(std::move(address)) {}
  Slot(Slot&& other) noexcept
      : slots_(std::exchange(other.slots_, nullptr)), address_(std::move(other.address_)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  Slot& operator=(Slot&&) = delete;
  ~Slot() {
    if (slots_) slots_->give(address_);
  }
  const std::string& address() const { return address_; }

 private:
  AddressSlots* slots_;
  std::string address_;
};

// ---- work that may block -----------------------------------------------------------------------

// A pool for calls that block (a password hash, a database read), so the I/O threads never
// wait on them. At most `threads + queue` calls are in hand; beyond that run() refuses at once.
class Pool {
 public:
  Pool(std::size_t threads, std::size_t queue) : pool_(threads), limit_(threads + queue) {}

  // Awaitable: the call's result, back on the caller's executor; none when the pool is full.
  // Built on async_initiate rather than as a coroutine: g++ 12 mishandles objects with
  // destructors that live across a co_await in a coroutine's own expression.
  template <class T, class F>
  auto run(F&& call) {
    return net::async_initiate<decltype(net::use_awaitable), void(std::optional<T>)>(
        [this](auto handler, std::decay_t<F> work) {
          auto back = net::make_work_guard(net::get_associated_executor(handler));
          if (in_hand_.fetch_add(1) >= limit_) {
            in_hand_.fetch_sub(1);
            net::post(back.get_executor(), [handler = std::move(handler)]() mutable {
              std::move(handler)(std::optional<T>());
            });
            return;
          }
          net::post(pool_, [this, handler = std::move(handler), work = std::move(work),
                            back = std::move(back)]() mutable {
            std::optional<T> result;
            try {
              result = work();
            } catch (...) {
              result = T{};
            }
            in_hand_.fetch_sub(1);
            const auto executor = back.get_executor();
            net::dispatch(executor,
                          [handler = std::move(handler), result = std::move(result)]() mutable {
                            std::move(handler)(std::move(result));
                          });
          });
        },
        net::use_awaitable, std::forward<F>(call));
  }

  void stop() {
    pool_.stop();
    pool_.join();
  }

 private:
  net::thread_pool pool_;
  std::atomic<std::size_t> in_hand_ = 0;
  std::size_t limit_;
};

std::size_t cores() {
  return std::max(2u, std::thread::hardware_concurrency());
}

std::vector<std::unique_ptr<net::io_context>> make_workers() {
  std::vector<std::unique_ptr<net::io_context>> workers;
  for (std::size_t i = 0; i < cores(); ++i) workers.push_back(std::make_unique<net::io_context>(1));
  return workers;
}

}  // namespace

struct Server::Impl {
  Impl(ssl::context context, Accounts& accounts_, Log& log_, Metrics& metrics_,
       const ServerSettings& settings_)
      : accounts(accounts_),
        log(log_),
        metrics(metrics_),
        settings(settings_),
        tls(std::make_shared<ssl::context>(std::move(context))),
        slots(settings.limits.connections_per_address),
        hashing(2 * cores(), settings.limits.account_queue),
        lookups(4, settings.limits.account_queue),
        files(cores(), FILE_QUEUE) {}

  Accounts& accounts;
  Log& log;
  Metrics& metrics;
  ServerSettings settings;
  // Swapped whole on SIGHUP; each connection holds the one it started with until it ends.
  std::shared_ptr<ssl::context> tls;
  std::mutex tls_mutex;
  std::atomic<bool> draining = false;
  AddressSlots slots;
  // Sign-in and account creation: one password hash each, and their reads and commits. The
  // accounts let only one hash per core run at once; the second thread per core carries a
  // request's database work meanwhile, so a wait for the disk never leaves a core idle.
  Pool hashing;
  Pool lookups;  // ticket checks
  Pool files;    // reads of release files
  // Last, so that their end (which drops every connection still open) comes before the rest.
  // Each connection lives wholly on one worker context, run by one thread: its reads, writes
  // and timers never hop between threads, which on a context shared by all threads cost a
  // wake-up per TLS record and held one download to a fraction of what the link carries.
  std::vector<std::unique_ptr<net::io_context>> workers = make_workers();
  std::size_t next_worker = 0;  // touched only by the accept loop
  // The acceptor, the signals and the drain, run by the thread that calls run().
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  // Made before the service says it listens, so that a stop signal from then on is never lost.
  net::signal_set stop_signals{io, SIGINT, SIGTERM};
  net::signal_set reload_signals{io, SIGHUP};
  net::steady_timer drain_timer{io};

  std::shared_ptr<ssl::context> current_tls() {
    const std::lock_guard lock(tls_mutex);
    return tls;
  }
};

namespace {

struct Sent {
  int status = 0;
  bool whole = false;  // the answer left in full: the connection may carry another request
};

net::awaitable<Sent> send(Server::Impl& server, Stream& stream, const LogEntry& entry,
                          unsigned version, bool keep, int status, std::string_view body = {}) {
  entry.write(status, body.size());
  http::response<http::string_body> response{static_cast<http::status>(status), version};
  response.set("X-Request-Id", entry.id);
  // Every 503 here means a full queue: a client that honours this waits rather than adding
  // to the crowd at once.
  if (status == 503) response.set(http::field::retry_after, "1");
  response.set(http::field::content_type, status == 200 ? "application/json" : "text/plain");
  response.body() = body;
  response.keep_alive(keep);
  response.prepare_payload();
  beast::get_lowest_layer(stream).expires_after(server.settings.limits.write);
  const auto [error, written] = co_await http::async_write(stream, response, with_error);
  co_return Sent{status, !error};
}

// An answer that never has a body (204, 304): no Content-Type and no Content-Length. The caching
// headers come as views: g++ 12 mishandles coroutine parameters with destructors.
net::awaitable<Sent> send_empty(Server::Impl& server, Stream& stream, const LogEntry& entry,
                                unsigned version, bool keep, int status, std::string_view etag = {},
                                std::string_view cache_control = {}) {
  entry.write(status, 0);
  http::response<http::empty_body> response{static_cast<http::status>(status), version};
  response.set("X-Request-Id", entry.id);
  if (!etag.empty()) response.set(http::field::etag, etag);
  if (!cache_control.empty()) response.set(http::field::cache_control, cache_control);
  response.keep_alive(keep);
  beast::get_lowest_layer(stream).expires_after(server.settings.limits.write);
  const auto [error, written] = co_await http::async_write(stream, response, with_error);
  co_return Sent{status, !error};
}

// While it lives, the connection's TLS records are written into a buffer of its own instead of
// the stream's 17 KiB record-at-a-time pair: a whole piece of a file is sealed in one call and
// leaves in one socket write, where the stream would make sixteen socket writes, each with its
// own copy, timer and wake-up. Made only between answers' writes, when the stream holds no
// unsent output, and nothing reads the connection meanwhile; its end puts the stream's own
// buffer back.
class Sealer {
 public:
  explicit Sealer(SSL* ssl) : ssl_(ssl), stream_bio_(SSL_get_wbio(ssl)), sink_(BIO_new(method())) {
    if (sink_ && stream_bio_ && BIO_up_ref(stream_bio_) == 1) {
      BIO_set_data(sink_, &records_);
      BIO_set_init(sink_, 1);
      SSL_set0_wbio(ssl_, sink_);  // the SSL now owns sink_; stream_bio_ keeps our reference
    } else {
      BIO_free(sink_);
      sink_ = nullptr;
    }
  }
  Sealer(const Sealer&) = delete;
  Sealer& operator=(const Sealer&) = delete;
  ~Sealer() {
    if (sink_) SSL_set0_wbio(ssl_, stream_bio_);  // frees sink_, gives back our reference
  }

  // The records that carry `plain`, valid until the next call; none when TLS failed. The stream
  // writes in partial mode, so each call seals as little as one record: loop until all is in.
  std::optional<net::const_buffer> seal(const char* plain, std::size_t length) {
    if (!sink_) return std::nullopt;
    records_.clear();
    for (std::size_t done = 0; done < length;) {
      std::size_t written = 0;
      if (SSL_write_ex(ssl_, plain + done, length - done, &written) != 1) return std::nullopt;
      done += written;
    }
    return net::buffer(records_);
  }

 private:
  // A BIO that appends what is written to the std::string in its data and never fails.
  static BIO_METHOD* method() {
    static BIO_METHOD* const made = [] {
      BIO_METHOD* sink = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "sealed records");
      BIO_meth_set_write(sink, [](BIO* bio, const char* data, int length) {
        static_cast<std::string*>(BIO_get_data(bio))
            ->append(data, static_cast<std::size_t>(length));
        return length;
      });
      BIO_meth_set_ctrl(sink, [](BIO*, int command, long, void*) -> long {
        return command == BIO_CTRL_FLUSH ? 1 : 0;
      });
      return sink;
    }();
    return made;
  }

  SSL* ssl_;
  BIO* stream_bio_;
  BIO* sink_;
  std::string records_;
};

// Up to `length` bytes of the file at `offset`. What is in the page cache is read here, where
// the piece is sealed next (it stays in this core's cache); what must come from the disk is read
// on the file pool, so that a cold disk never holds up the other connections of this I/O
// thread. Read here after all when that pool is full.
net::awaitable<long> read_piece(Server::Impl& server, const ReleaseFile& file, char* into,
                                std::size_t length, std::uint64_t offset) {
  if (const auto cached = file.read_cached(into, length, offset)) co_return *cached;
  const auto got = co_await server.files.run<long>(
      [&file, into, length, offset] { return file.read(into, length, offset); });
  co_return got ? *got : file.read(into, length, offset);
}

// The file or the one range asked for, read from disk a piece at a time: each piece is read only
// once the previous one has been taken by the client, so a slow reader holds one piece.
net::awaitable<Sent> send_file(Server::Impl& server, Stream& stream, const LogEntry& entry,
                               const Request& request, bool keep, const ReleaseFile& file,
                               const CacheHeaders& cache) {
  const std::uint64_t size = file.size();
  // An If-Range that is not this file's own tag names another version: the whole file is the
  // safe answer.
  const RangeAnswer range = request.count(http::field::if_range) > 0 &&
                                    !range_applies(request[http::field::if_range], cache.etag)
                                ? RangeAnswer{WholeFile{}}
                                : byte_range(request[http::field::range], size);
  if (std::holds_alternative<Unsatisfiable>(range)) {
    http::response<http::empty_body> refusal{http::status::range_not_satisfiable,
                                             request.version()};
    refusal.set(http::field::content_type, "text/plain");
    refusal.set("X-Request-Id", entry.id);
    refusal.set(http::field::content_range, "bytes */" + std::to_string(size));
    refusal.keep_alive(keep);
    refusal.prepare_payload();
    entry.write(416, 0);
    beast::get_lowest_layer(stream).expires_after(server.settings.limits.write);
    const auto [error, written] = co_await http::async_write(stream, refusal, with_error);
    co_return Sent{416, !error};
  }
  const auto* part = std::get_if<ByteRange>(&range);
  const std::uint64_t first = part ? part->first : 0;
  const std::uint64_t length = part ? part->last - part->first + 1 : size;
  const int status = part ? 206 : 200;

  http::response<http::empty_body> head{static_cast<http::status>(status), request.version()};
  head.set(http::field::content_type, file.content_type());
  head.set(http::field::accept_ranges, "bytes");
  if (!cache.etag.empty()) head.set(http::field::etag, cache.etag);
  head.set(http::field::cache_control, cache.cache_control);
  head.set("X-Request-Id", entry.id);
  if (part) {
    head.set(http::field::content_range, "bytes " + std::to_string(part->first) + "-" +
                                             std::to_string(part->last) + "/" +
                                             std::to_string(size));
  }
  head.content_length(length);
  head.keep_alive(keep);
  http::response_serializer<http::empty_body> serializer{head};
  entry.write(status, length);
  auto& layer = beast::get_lowest_layer(stream);
  layer.expires_after(server.settings.limits.write);
  if (const auto [error, written] =
          co_await http::async_write_header(stream, serializer, with_error);
      error) {
    co_return Sent{status, false};
  }

  Sealer sealer(stream.native_handle());
  const auto piece = std::make_unique_for_overwrite<char[]>(PIECE);
  std::uint64_t offset = first;
  std::uint64_t left = length;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, PIECE));
    const long got = co_await read_piece(server, file, piece.get(), want, offset);
    // The file shrank or failed: the client sees a short body and the connection ends.
    if (got <= 0) co_return Sent{status, false};
    const auto sealed = sealer.seal(piece.get(), static_cast<std::size_t>(got));
    if (!sealed) co_return Sent{status, false};
    layer.expires_after(server.settings.limits.write);
    const auto [error, written] = co_await net::async_write(layer, *sealed, with_error);
    if (error) co_return Sent{status, false};
    server.metrics.release_bytes(static_cast<std::uint64_t>(got));
    offset += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
  }
  co_return Sent{status, true};
}

net::awaitable<Sent> answer(Server::Impl& server, Stream& stream, const LogEntry& entry,
                            const Request& request, const std::string& client, bool keep) {
  const Routed routed = route(request.method_string(), request.target());
  Accounts& accounts = server.accounts;
  switch (routed.route) {
    case Route::SignIn:
    case Route::Register: {
      const bool create = routed.route == Route::Register;
      auto work = [&accounts, create, body = request.body(), client] {
        return create ? accounts.create(body, client) : accounts.sign_in(body, client);
      };
      auto answered = co_await server.hashing.run<Answer>(work);
      // A full pool means the service is busy, not that the player tried too often.
      if (!answered) co_return co_await send(server, stream, entry, request.version(), keep, 503);
      co_return co_await send(server, stream, entry, request.version(), keep, answered->status,
                              answered->body);
    }
    case Route::Release: {
      auto work = [&accounts, authorization = std::string(request[http::field::authorization])] {
        return accounts.ticket_holder(authorization);
      };
      auto holder = co_await server.lookups.run<std::optional<std::string>>(work);
      if (!holder) co_return co_await send(server, stream, entry, request.version(), keep, 503);
      if (!*holder) co_return co_await send(server, stream, entry, request.version(), keep, 401);
      const auto file = ReleaseFile::open(server.settings.releases, routed.release);
      if (!file) co_return co_await send(server, stream, entry, request.version(), keep, 404);
      const CacheHeaders cache = cache_headers(routed.release);
      if (none_match(request[http::field::if_none_match], cache.etag)) {
        co_return co_await send_empty(server, stream, entry, request.version(), keep, 304,
                                      cache.etag, cache.cache_control);
      }
      co_return co_await send_file(server, stream, entry, request, keep, *file, cache);
    }
    case Route::TicketCheck: {
      // Asked by the web server in front of the releases before it serves one from disk: only
      // the status counts, so no answer has a body.
      auto work = [&accounts, authorization = std::string(request[http::field::authorization])] {
        return accounts.ticket_holder(authorization);
      };
      auto holder = co_await server.lookups.run<std::optional<std::string>>(work);
      if (!holder) co_return co_await send(server, stream, entry, request.version(), keep, 503);
      co_return co_await send_empty(server, stream, entry, request.version(), keep,
                                    *holder ? 204 : 401);
    }
    case Route::NotFound:
      break;
  }
  co_return co_await send(server, stream, entry, request.version(), keep, 404);
}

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

// Ends a connection after an answer. What the client still sends (say the rest of a refused
// body) is read and dropped for a moment, so that closing with unread data does not reset the
// connection before the client has read the answer.
net::awaitable<void> linger_and_close(Stream& stream) {
  auto& layer = beast::get_lowest_layer(stream);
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

// Counts a connection as open for the metrics and for the drain, from accept to its end.
class Open {
 public:
  explicit Open(Metrics& metrics) : metrics_(&metrics) { metrics_->connection_opened(); }
  Open(Open&& other) noexcept : metrics_(std::exchange(other.metrics_, nullptr)) {}
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;
  Open& operator=(Open&&) = delete;
  ~Open() {
    if (metrics_) metrics_->connection_closed();
  }

 private:
  Metrics* metrics_;
};

net::awaitable<void> connection(Server::Impl& server, tcp::socket socket, Slot slot,
                                Open /*held for the connection's life*/) {
  const Limits& limits = server.settings.limits;
  const std::shared_ptr<ssl::context> tls = server.current_tls();
  Stream stream(std::move(socket), *tls);
  auto& layer = beast::get_lowest_layer(stream);
  layer.expires_after(limits.handshake);
  if (const auto [error] = co_await stream.async_handshake(ssl::stream_base::server, with_error);
      error) {
    server.metrics.tls_failure();
    server.log.connection("tls_handshake_failed", slot.address(), error.message());
    co_return;
  }

  beast::flat_buffer buffer(BUFFER_LIMIT);
  for (bool kept = false;; kept = true) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(HEAD_LIMIT);
    parser.body_limit(BODY_LIMIT);
    // One deadline for the whole head, however it trickles in.
    layer.expires_after(kept ? limits.idle : limits.head);
    const auto [head_error, head_size] =
        co_await http::async_read_header(stream, buffer, parser, with_error);
    if (head_error) {
      if (const auto status = head_refusal(head_error, buffer, parser.get())) {
        // The request line, when the parser got that far (a long field, a body over the cap).
        const Request& partial = parser.get();
        LogEntry unread{.log = &server.log, .metrics = &server.metrics, .client = slot.address()};
        if (!partial.target().empty()) {
          unread.method = partial.method_string();
          unread.target = partial.target();
        }
        co_await send(server, stream, unread, 11, false, *status);
        co_await linger_and_close(stream);
      }
      co_return;
    }

    const Request& request = parser.get();
    LogEntry entry{.log = &server.log,
                   .metrics = &server.metrics,
                   .client = slot.address(),
                   .method = request.method_string(),
                   .target = request.target()};
    if (const auto status = framing_refusal(request)) {
      co_await send(server, stream, entry, request.version(), false, *status);
      co_await linger_and_close(stream);
      co_return;
    }
    if (!parser.is_done()) {
      if (beast::iequals(request[http::field::expect], "100-continue")) {
        static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        layer.expires_after(limits.write);
        if (const auto [error, written] =
                co_await net::async_write(stream, net::buffer(go_on), with_error);
            error) {
          co_return;
        }
      }
      layer.expires_after(limits.body);
      if (const auto [error, read] = co_await http::async_read(stream, buffer, parser, with_error);
          error) {
        co_return;
      }
    }

    // A draining service answers what it has and then closes.
    const bool keep = request.keep_alive() && !server.draining;
    std::string forwarded_for;
    for (auto [at, end] = request.equal_range("X-Forwarded-For"); at != end; ++at) {
      if (!forwarded_for.empty()) forwarded_for += ',';
      forwarded_for += at->value();
    }
    const std::string client =
        client_address(slot.address(), forwarded_for, server.settings.trusted_proxies);
    entry.client = client;
    const Sent sent = co_await answer(server, stream, entry, request, client, keep);
    if (!sent.whole) co_return;
    if (!keep) break;
  }
  co_await linger_and_close(stream);
}

net::awaitable<void> accept_loop(Server::Impl& server) {
  for (;;) {
    net::io_context& worker = *server.workers[server.next_worker];
    server.next_worker = (server.next_worker + 1) % server.workers.size();
    auto [error, socket] = co_await server.acceptor.async_accept(worker, with_error);
    if (!server.acceptor.is_open()) co_return;
    if (error) {
      // Out of descriptors and the like: wait a moment rather than spin on the same error.
      net::steady_timer pause(server.io, std::chrono::milliseconds(50));
      co_await pause.async_wait(with_error);
      continue;
    }
    beast::error_code failed;
    const tcp::endpoint peer = socket.remote_endpoint(failed);
    if (failed) continue;
    std::string address = peer.address().to_string();
    if (!server.slots.take(address)) {
      server.metrics.connection_refused();
      server.log.connection("connection_refused", address,
                            "too many connections from this address");
      continue;  // the socket closes here, unread
    }
    static_cast<void>(socket.set_option(tcp::no_delay(true), failed));
    const auto executor = socket.get_executor();
    net::co_spawn(executor,
                  connection(server, tcp::socket(std::move(socket)),
                             Slot(server.slots, std::move(address)), Open(server.metrics)),
                  net::detached);
  }
}

}  // namespace

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

std::expected<std::unique_ptr<Server>, std::string> Server::listen(ssl::context tls,
                                                                   Accounts& accounts, Log& log,
                                                                   Metrics& metrics,
                                                                   const ServerSettings& settings) {
  auto impl = std::make_unique<Impl>(std::move(tls), accounts, log, metrics, settings);
  if (auto listening = listen_on(impl->acceptor, settings.host, settings.port); !listening) {
    return std::unexpected(std::move(listening.error()));
  }
  return std::make_unique<Server>(std::move(impl));
}

unsigned short Server::port() const {
  return impl_->acceptor.local_endpoint().port();
}

namespace {

// Ends the service once no connection is open or the drain time is up.
void wait_for_drain(Server::Impl& server, Clock::time_point until) {
  if (server.metrics.open_connections() <= 0 || Clock::now() >= until) {
    if (server.metrics.open_connections() > 0) {
      server.log.notice("warning", "the drain time is up; cutting the connections still open",
                        std::to_string(server.metrics.open_connections()));
    }
    for (const auto& worker : server.workers) worker->stop();
    server.io.stop();
    return;
  }
  server.drain_timer.expires_after(std::chrono::milliseconds(20));
  server.drain_timer.async_wait(
      [&server, until](const beast::error_code&) { wait_for_drain(server, until); });
}

void await_reload(Server::Impl& server) {
  server.reload_signals.async_wait([&server](const beast::error_code& error, int) {
    if (error) return;
    if (server.settings.reload_tls) {
      notify_reloading();
      auto fresh = server.settings.reload_tls();
      if (fresh) {
        {
          const std::lock_guard lock(server.tls_mutex);
          server.tls = std::make_shared<ssl::context>(std::move(*fresh));
        }
        server.log.notice("info", "reloaded the certificate and key");
      } else {
        server.log.notice("error", "kept the old certificate and key", fresh.error());
      }
      notify_ready();
    }
    await_reload(server);
  });
}

}  // namespace

void Server::run() {
  Impl& server = *impl_;
  server.stop_signals.async_wait([&server](const beast::error_code&, int) {
    notify_stopping();
    server.log.notice("info", "stopping: no new connections, draining the open ones");
    server.draining = true;
    beast::error_code ignored;
    static_cast<void>(server.acceptor.close(ignored));
    static_cast<void>(server.reload_signals.cancel(ignored));
    wait_for_drain(server, Clock::now() + server.settings.drain);
  });
  await_reload(server);
  net::co_spawn(server.io, accept_loop(server), net::detached);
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
  server.hashing.stop();
  server.lookups.stop();
  server.files.stop();
}

}  // namespace service
