/*
 * Gives an SSL a transport made of memory: new_ssl attaches a BIO whose callbacks take input from
 * Buffers::in and append output to Buffers::out, so the caller does the socket work. The BIO keeps
 * just the address of the Buffers, which must outlive the SSL. failure turns the thread's queued
 * OpenSSL error into an error code.
 */
#include "http/tls_stream.hpp"

#include <openssl/bio.h>

#include <algorithm>
#include <cstring>

namespace service::tls_detail {

namespace {

// Reads what the socket brought (or asks to be called again), appends what is written, never
// fails.
BIO_METHOD* buffers_method() {
  static BIO_METHOD* const made = [] {
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tls buffers");
    BIO_meth_set_read(method, [](BIO* bio, char* into, int length) {
      auto& buffers = *static_cast<Buffers*>(BIO_get_data(bio));
      BIO_clear_retry_flags(bio);
      // With 100 bytes in, 60 taken and room for 64, the call hands over 40; with none left it
      // asks for a retry, which makes TlsOver read the socket.
      const std::size_t ready = buffers.in.size() - buffers.taken;
      if (ready == 0) {
        BIO_set_retry_read(bio);
        return -1;
      }
      const std::size_t given = std::min(ready, static_cast<std::size_t>(length));
      std::memcpy(into, buffers.in.data() + buffers.taken, given);
      buffers.taken += given;
      return static_cast<int>(given);
    });
    BIO_meth_set_write(method, [](BIO* bio, const char* data, int length) {
      static_cast<Buffers*>(BIO_get_data(bio))->out.append(data, static_cast<std::size_t>(length));
      return length;
    });
    BIO_meth_set_ctrl(method, [](BIO*, int command, long, void*) -> long {
      return command == BIO_CTRL_FLUSH ? 1 : 0;
    });
    return method;
  }();
  return made;
}

}  // namespace

SSL* new_ssl(SSL_CTX* context, Buffers& buffers) {
  SSL* ssl = SSL_new(context);
  BIO* bio = ssl ? BIO_new(buffers_method()) : nullptr;
  if (!bio) {
    // SSL_free accepts null, so one branch serves a failed SSL and a failed BIO.
    SSL_free(ssl);
    ERR_clear_error();
    return nullptr;
  }
  BIO_set_data(bio, &buffers);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);  // one BIO both ways: the SSL holds its reference
  SSL_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return ssl;
}

boost::system::error_code failure() {
  const unsigned long error = ERR_get_error();
  ERR_clear_error();
  if (error != 0) {
    return {static_cast<int>(error), boost::asio::error::get_ssl_category()};
  }
  return boost::asio::ssl::error::stream_truncated;
}

}  // namespace service::tls_detail
