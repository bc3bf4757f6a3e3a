// While it lives, a TLS connection's records are written into a buffer of its own instead of the
// stream's 17 KiB record-at-a-time pair: a whole piece of a file is sealed in one call and leaves
// in one socket write, where the stream would make sixteen socket writes, each with its own copy,
// timer and wake-up. Made only between answers' writes, when the stream holds no unsent output,
// and nothing reads the connection meanwhile; its end puts the stream's own buffer back.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace service {

class Sealer {
 public:
  explicit Sealer(SSL* ssl);
  Sealer(const Sealer&) = delete;
  Sealer& operator=(const Sealer&) = delete;
  ~Sealer();

  // The records that carry `plain`, valid until the next call; none when TLS failed. The stream
  // may write in partial mode, sealing as little as one record a call: loop until all is in.
  // Their buffer is sized once, to sealed_size(length).
  std::optional<std::string_view> seal(const char* plain, std::size_t length);
  // At least the bytes of the records that carry `length` bytes: one record header, nonce and
  // tag for each record of the negotiated largest fragment.
  std::size_t sealed_size(std::size_t length) const;
  // Lets the last records' memory go (a slow reader's connection holds none between pieces).
  void forget() { std::string().swap(records_); }

 private:
  SSL* ssl_;
  BIO* stream_bio_;
  BIO* sink_;
  std::string records_;
};

}  // namespace service
