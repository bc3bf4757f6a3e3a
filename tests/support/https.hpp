// The tests' own HTTPS client for the service on loopback, from a chosen loopback address (the
// service's limits count per address): requests built from their parts on a kept-alive
// connection, or raw bytes exactly as given (no client library would send a duplicate
// Content-Length or 600 ranges). It trusts only the build's development CA and asks for
// localhost, which the service fixture's certificate names.
//
//   auto https = quillmere::test::Https::open(service.port(), "127.0.0.2");
//   const auto reply = https->request("POST", "/session", login);      // std::optional<Reply>
//   const auto bomb = https->raw("POST /session HTTP/1.1\r\n...", 128 << 20);
//
// Plain HTTP to the admin listener goes through admin_request, with the same Reply.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::test {

// One answer as a test reads it.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;  // at most what Content-Length announced, unless the reader says otherwise
};

class Https {
 public:
  // Connects from `source` to 127.0.0.1:`port` and shakes hands; reads and writes wait at most
  // `timeout` each. None when the connection or the handshake fails.
  static std::optional<Https> open(int port, const char* source = "127.0.0.1",
                                   std::chrono::seconds timeout = std::chrono::seconds(20));
  Https(Https&& other) noexcept;
  Https& operator=(Https&&) = delete;
  Https(const Https&) = delete;
  ~Https();

  // Sends one request, with Host and, for a body or a POST, a JSON Content-Type and the
  // Content-Length; `headers` are whole lines ("Name: value\r\n"). Reads its answer; none when it
  // breaks off before the head. `pace` sleeps between reads of the body, for a slow download;
  // `progress` hears the bytes of body read so far and stops reading (a short body) when it
  // answers false.
  std::optional<Reply> request(std::string_view method, std::string_view path,
                               std::string_view body = {}, std::string_view headers = {},
                               std::chrono::milliseconds pace = {},
                               const std::function<bool(std::uint64_t)>& progress = {});

  // The raw mode: sends `bytes` as they are, then up to `filler` bytes more while the service
  // still takes them (stopping at the first sign of an answer), and reads one answer.
  std::optional<Reply> raw(std::string_view bytes, std::uint64_t filler = 0);

  // What arrived beyond the answers read so far.
  const std::string& unread() const { return pending_; }

  // The SHA-256 of the server certificate this connection got, in hexadecimal.
  std::string certificate_digest() const;

 private:
  Https(SSL_CTX* context, SSL* ssl, int fd) : context_(context), ssl_(ssl), fd_(fd) {}
  bool read_more();
  std::optional<Reply> read_reply(std::chrono::milliseconds pace,
                                  const std::function<bool(std::uint64_t)>& progress);
  SSL_CTX* context_;
  SSL* ssl_;
  int fd_;
  std::string pending_;
};

// The raw mode on a connection of its own, waiting at most 10 seconds for the answer: whatever
// arrives beyond the announced length counts as body, since an answer must never be longer.
std::optional<Reply> exchange(int port, std::string_view bytes, std::uint64_t filler = 0,
                              const char* source = "127.0.0.1");

// Sends each request on one connection from `source`, the next once the answer before it has
// arrived whole; the answers in order, fewer when the connection ended or an answer was cut.
std::vector<Reply> exchange_each(int port, const std::vector<std::string>& requests,
                                 const char* source = "127.0.0.1");

// One request to the admin listener at 127.0.0.1:`port` over plain HTTP, on a connection of its
// own; none when there is no answer.
std::optional<Reply> admin_request(int port, std::string_view method, std::string_view path,
                                   std::string_view body = {}, std::string_view headers = {});

// The SHA-256 of the certificate in a PEM file, in hexadecimal.
std::string certificate_file_digest(const std::filesystem::path& pem);

}  // namespace quillmere::test
