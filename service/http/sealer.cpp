#include "http/sealer.hpp"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cstdint>

namespace service {

namespace {

// The most a record adds to its fragment: a 5-byte header, an 8-byte explicit nonce (TLS 1.2
// AES-GCM), a 16-byte tag and the content type byte of TLS 1.3, with room to spare.
constexpr std::size_t RECORD_OVERHEAD = 32;

// A BIO that appends what is written to the std::string in its data and never fails.
BIO_METHOD* sink_method() {
  static BIO_METHOD* const made = [] {
    BIO_METHOD* sink = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "sealed records");
    BIO_meth_set_write(sink, [](BIO* bio, const char* data, int length) {
      static_cast<std::string*>(BIO_get_data(bio))->append(data, static_cast<std::size_t>(length));
      return length;
    });
    BIO_meth_set_ctrl(sink, [](BIO*, int command, long, void*) -> long {
      return command == BIO_CTRL_FLUSH ? 1 : 0;
    });
    return sink;
  }();
  return made;
}

}  // namespace

Sealer::Sealer(SSL* ssl)
    : ssl_(ssl), stream_bio_(SSL_get_wbio(ssl)), sink_(BIO_new(sink_method())) {
  if (sink_ && stream_bio_ && BIO_up_ref(stream_bio_) == 1) {
    BIO_set_data(sink_, &records_);
    BIO_set_init(sink_, 1);
    SSL_set0_wbio(ssl_, sink_);  // the SSL now owns sink_; stream_bio_ keeps our reference
  } else {
    BIO_free(sink_);
    sink_ = nullptr;
  }
}

Sealer::~Sealer() {
  if (sink_) SSL_set0_wbio(ssl_, stream_bio_);  // frees sink_, gives back our reference
}

std::size_t Sealer::sealed_size(std::size_t length) const {
  std::size_t fragment = SSL3_RT_MAX_PLAIN_LENGTH;
  if (const SSL_SESSION* session = SSL_get_session(ssl_)) {
    // A client may have asked for fragments of 512 to 4,096 bytes.
    const std::uint8_t code = SSL_SESSION_get_max_fragment_length(session);
    if (code >= TLSEXT_max_fragment_length_512 && code <= TLSEXT_max_fragment_length_4096) {
      fragment = std::size_t{256} << code;
    }
  }
  return length + (length + fragment - 1) / fragment * RECORD_OVERHEAD;
}

std::optional<std::string_view> Sealer::seal(const char* plain, std::size_t length) {
  if (!sink_) return std::nullopt;
  records_.clear();
  records_.reserve(sealed_size(length));
  for (std::size_t done = 0; done < length;) {
    std::size_t written = 0;
    if (SSL_write_ex(ssl_, plain + done, length - done, &written) != 1) return std::nullopt;
    done += written;
  }
  return std::string_view(records_);
}

}  // namespace service
