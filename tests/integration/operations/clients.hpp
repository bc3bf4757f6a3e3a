// Clients for the operations tests: a kept-alive HTTPS connection that trusts one CA file and
// shows the certificate it was given (reloads are seen by which certificate a connection gets),
// and a plain HTTP request to the admin listener.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::test {

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class Https {
 public:
  // Connects from `source` to 127.0.0.1:`port` and shakes hands, trusting only `ca`; none
  // when the connection or the handshake fails.
  static std::optional<Https> open(int port, const std::filesystem::path& ca,
                                   const char* source = "127.0.0.1");
  Https(Https&& other) noexcept;
  Https& operator=(Https&&) = delete;
  Https(const Https&) = delete;
  ~Https();

  // The SHA-256 of the server certificate this connection got, in hexadecimal.
  std::string certificate_digest() const;
  // Sends one request on this connection and reads its answer; none when it breaks off.
  // `pace` sleeps between reads of the body, for a slow download; `progress` hears the bytes of
  // body read so far and stops reading (a short body) when it answers false.
  std::optional<Reply> request(std::string_view method, std::string_view path,
                               std::string_view body = {}, std::string_view headers = {},
                               std::chrono::milliseconds pace = {},
                               const std::function<bool(std::uint64_t)>& progress = {});

 private:
  Https(SSL_CTX* context, SSL* ssl, int fd) : context_(context), ssl_(ssl), fd_(fd) {}
  bool read_more();
  SSL_CTX* context_;
  SSL* ssl_;
  int fd_;
  std::string pending_;
};

// One request to the admin listener at 127.0.0.1:`port` over plain HTTP; none when there is
// no answer.
std::optional<Reply> admin_request(int port, std::string_view method, std::string_view path,
                                   std::string_view body = {}, std::string_view headers = {});

// The SHA-256 of the certificate in a PEM file, in hexadecimal.
std::string certificate_file_digest(const std::filesystem::path& pem);

}  // namespace quillmere::test
