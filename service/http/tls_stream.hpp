// TLS over a stream socket with no buffers of its own beyond what is in flight: OpenSSL reads
// the bytes one socket read brought and writes its records into a string that is written out
// before the call returns; both are let go as soon as they are empty, and with
// SSL_MODE_RELEASE_BUFFERS so are OpenSSL's own. A connection that waits costs its SSL and
// little else, where a stream with fixed record buffers on either side holds some 70 KiB each:
// 140 MiB for two thousand slow readers.
//
// Usable where a Beast stream is (async_read_some, async_write_some, next_layer); the handshake
// is the server's. Each operation completes only once its records have left, so nothing is
// pending between operations and a Sealer may take over the write side meanwhile.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace service {

namespace tls_detail {

// What one connection's BIO reads from and writes to. On the heap, so that the stream may move.
struct Buffers {
  std::string in;  // read from the socket, from `taken` on not yet read by OpenSSL
  std::size_t taken = 0;
  std::string out;  // records not yet written to the socket
};

// An SSL reading from `buffers.in` and writing to `buffers.out`; none when OpenSSL fails.
SSL* new_ssl(SSL_CTX* context, Buffers& buffers);

struct FreeSsl {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The error of a failed SSL call; the thread's OpenSSL error queue is left empty.
boost::system::error_code failure();

}  // namespace tls_detail

template <class NextLayer>
class TlsOver {
 public:
  using next_layer_type = NextLayer;
  using executor_type = typename NextLayer::executor_type;

  template <class Socket>
  TlsOver(Socket&& socket, boost::asio::ssl::context& context)
      : next_(std::forward<Socket>(socket)),
        buffers_(std::make_unique<tls_detail::Buffers>()),
        ssl_(tls_detail::new_ssl(context.native_handle(), *buffers_)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  NextLayer& next_layer() noexcept { return next_; }
  const NextLayer& next_layer() const noexcept { return next_; }
  SSL* native_handle() noexcept { return ssl_.get(); }

  template <class Token>
  auto async_handshake(boost::asio::ssl::stream_base::handshake_type, Token&& token) {
    if (ssl_) SSL_set_accept_state(ssl_.get());
    return run(
        [](SSL* ssl, std::size_t& done) {
          done = 0;
          return SSL_do_handshake(ssl);
        },
        std::forward<Token>(token),
        [](boost::system::error_code error, std::size_t) { return error; });
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    boost::asio::mutable_buffer into = first_of(buffers);
    return run(
        [into](SSL* ssl, std::size_t& done) {
          if (into.size() == 0) return 1;
          return SSL_read_ex(ssl, into.data(), into.size(), &done);
        },
        std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    // Small pieces (a head's fields) go into one record, as one write.
    std::string joined;
    const std::size_t size = boost::asio::buffer_size(buffers);
    if (size <= JOIN_LIMIT) {
      joined.resize(size);
      boost::asio::buffer_copy(boost::asio::buffer(joined), buffers);
    }
    return run(
        [joined = std::move(joined), size, buffers](SSL* ssl, std::size_t& done) {
          done = 0;
          if (size <= JOIN_LIMIT) {
            return size == 0 ? 1 : SSL_write_ex(ssl, joined.data(), joined.size(), &done);
          }
          // The socket is ours alone and the records only gather in memory: each write takes
          // its buffer whole.
          for (auto at = boost::asio::buffer_sequence_begin(buffers);
               at != boost::asio::buffer_sequence_end(buffers); ++at) {
            const boost::asio::const_buffer piece = *at;
            std::size_t wrote = 0;
            if (piece.size() > 0 && SSL_write_ex(ssl, piece.data(), piece.size(), &wrote) != 1) {
              return 0;
            }
            done += wrote;
          }
          return 1;
        },
        std::forward<Token>(token));
  }

 private:
  static constexpr std::size_t JOIN_LIMIT = 16 * 1024;
  static constexpr std::size_t READ_SIZE = 4 * 1024;

  template <class MutableBuffers>
  static boost::asio::mutable_buffer first_of(const MutableBuffers& buffers) {
    for (auto at = boost::asio::buffer_sequence_begin(buffers);
         at != boost::asio::buffer_sequence_end(buffers); ++at) {
      boost::asio::mutable_buffer buffer = *at;
      if (buffer.size() > 0) return buffer;
    }
    return {};
  }

  // Calls `call` until it succeeds or fails for good: its records written out first, the socket
  // read when OpenSSL wants more. Completes with (error, bytes), or what `result` makes of them.
  template <class Call, class Token, class Result = std::nullptr_t>
  auto run(Call call, Token&& token, Result result = nullptr) {
    using Signature = std::conditional_t<std::is_same_v<Result, std::nullptr_t>,
                                         void(boost::system::error_code, std::size_t),
                                         void(boost::system::error_code)>;
    return boost::asio::async_compose<Token, Signature>(
        Op<Call, Result>(*this, std::move(call), std::move(result)), token, next_);
  }

  template <class Call, class Result>
  struct Op {
    Op(TlsOver& stream_, Call call_, Result result_)
        : stream(stream_), call(std::move(call_)), result(std::move(result_)) {}

    TlsOver& stream;
    Call call;
    Result result;
    enum class Phase { first, writing, reading } phase = Phase::first;
    bool done = false;
    std::size_t moved = 0;
    boost::system::error_code ended;

    template <class Self>
    static void deliver(Self& self, const Result& result, boost::system::error_code error,
                        std::size_t bytes) {
      if constexpr (std::is_same_v<Result, std::nullptr_t>) {
        static_cast<void>(result);
        self.complete(error, bytes);
      } else {
        self.complete(result(error, bytes));
      }
    }

    template <class Self>
    void finish(Self& self, boost::system::error_code error, std::size_t bytes) {
      deliver(self, result, error, bytes);
    }

    template <class Self>
    void operator()(Self& self, boost::system::error_code error = {}, std::size_t bytes = 0) {
      tls_detail::Buffers& buffers = *stream.buffers_;
      const bool first = phase == Phase::first;
      switch (phase) {
        case Phase::first:
          break;
        case Phase::writing:
          std::string().swap(buffers.out);
          if (error) return finish(self, error, 0);
          if (done || ended) return finish(self, ended, moved);
          break;
        case Phase::reading:
          buffers.in.resize(buffers.in.size() - READ_SIZE + bytes);
          if (error) return finish(self, error, 0);
          break;
      }
      if (!stream.ssl_) return finish(self, boost::asio::error::no_memory, 0);
      ERR_clear_error();
      const int got = call(stream.ssl_.get(), moved);
      if (buffers.taken == buffers.in.size()) {
        std::string().swap(buffers.in);
        buffers.taken = 0;
      }
      const int reason = got == 1 ? SSL_ERROR_NONE : SSL_get_error(stream.ssl_.get(), got);
      if (reason == SSL_ERROR_NONE) {
        done = true;
      } else if (reason == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        ended = boost::asio::error::eof;
      } else if (reason != SSL_ERROR_WANT_READ) {
        ended = tls_detail::failure();
      }
      // What OpenSSL wrote (records, alerts, the handshake's flights) leaves before anything else.
      if (!buffers.out.empty()) {
        phase = Phase::writing;
        boost::asio::async_write(stream.next_, boost::asio::buffer(buffers.out), std::move(self));
        return;
      }
      if (done || ended) {
        if (!first) return finish(self, ended, moved);
        // Nothing was waited for: complete as if it had been, never inside the initiation.
        const auto executor = stream.next_.get_executor();
        const boost::system::error_code error_then = ended;
        const std::size_t bytes_then = moved;
        const Result result_then = result;
        return boost::asio::post(
            executor, [self = std::move(self), error_then, bytes_then, result_then]() mutable {
              deliver(self, result_then, error_then, bytes_then);
            });
      }
      phase = Phase::reading;
      const std::size_t had = buffers.in.size();
      buffers.in.resize(had + READ_SIZE);
      stream.next_.async_read_some(boost::asio::buffer(buffers.in.data() + had, READ_SIZE),
                                   std::move(self));
    }
  };

  NextLayer next_;
  std::unique_ptr<tls_detail::Buffers> buffers_;
  std::unique_ptr<SSL, tls_detail::FreeSsl> ssl_;
};

}  // namespace service
