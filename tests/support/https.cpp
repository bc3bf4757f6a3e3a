/*
 * Speaks HTTP/1.1 to a listener on a local port for the tests, over verified TLS through Https or
 * over a plain socket through admin_request. A connection comes from Https::open; request and raw
 * each write bytes and hand over to read_reply, which calls read_more until a whole answer has
 * come. What was received but not yet consumed waits in pending_, so answers must be read in the
 * order they were asked for. exchange and exchange_each wrap one connection around raw. Failures
 * come back as an empty optional, a shorter list or an empty string.
 */
#include "support/https.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <thread>
#include <utility>

#include "support/loopback.hpp"
#include "support/service_fixture.hpp"

namespace quillmere::test {

namespace {

// Gives the SHA-256 of the certificate's DER form as lower-case hex: 32 bytes become 64
// characters.
std::string digest_of(X509* certificate) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  X509_digest(certificate, EVP_sha256(), digest.data(), &length);
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits and the terminating null; the padding in %02x keeps a byte such as 0x0a as "0a".
    std::array<char, 3> byte{};
    std::snprintf(byte.data(), byte.size(), "%02x", digest[i]);
    text += byte.data();
  }
  return text;
}

// Splits "HTTP/1.1 200 OK\r\nName: value\r\n..." (without the empty line) into the status and
// the headers; none for anything that is not an HTTP/1 answer.
std::optional<Reply> parse_head(std::string_view head) {
  Reply reply;
  const std::size_t line_end = std::min(head.find("\r\n"), head.size());
  const std::string_view status_line = head.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the status takes positions 9 to 11, so a line under 12 characters cannot
  // hold one.
  if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12) return std::nullopt;
  reply.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
  std::size_t at = line_end + 2;
  while (at < head.size()) {
    const std::size_t end = std::min(head.find("\r\n", at), head.size());
    const std::string_view line = head.substr(at, end - at);
    // A line without a colon is skipped and does not fail the whole head.
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      // Names are stored in lower case, so look them up that way, as read_reply does with
      // "content-length".
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = line.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      // When a header is repeated, the last value wins.
      reply.headers[name] = std::string(value);
    }
    at = end + 2;
  }
  return reply;
}

// Each line in headers must bring its own "\r\n", since the text goes in unchanged. A POST with an
// empty body still declares Content-Length: 0.
std::string request_text(std::string_view method, std::string_view path, std::string_view body,
                         std::string_view headers, bool keep) {
  std::string text = std::string(method) + " " + std::string(path) +
                     " HTTP/1.1\r\nHost: localhost\r\n" + std::string(headers);
  if (!keep) text += "Connection: close\r\n";
  if (!body.empty() || method == "POST") {
    text +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return text + "\r\n" + std::string(body);
}

}  // namespace

std::optional<Https> Https::open(int port, const char* source, std::chrono::seconds timeout) {
  // OpenSSL writes to the socket with plain write(): a service killed mid-request (as the
  // crash tests do) would otherwise end the whole test program with SIGPIPE, not the request.
  static const bool pipe_ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  static_cast<void>(pipe_ignored);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return std::nullopt;
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // Only the development CA is loaded, not the system's defaults, so a certificate from any other
  // issuer fails the handshake.
  if (SSL_CTX_load_verify_locations(context, dev_ca_file().c_str(), nullptr) != 1) {
    SSL_CTX_free(context);
    return std::nullopt;
  }
  const int fd = connect_from(port, source, static_cast<long>(timeout.count()));
  if (fd < 0) {
    SSL_CTX_free(context);
    return std::nullopt;
  }
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, "localhost");
  // The line before only sends the name to the server; this one makes the handshake fail unless
  // the certificate is valid for localhost.
  SSL_set1_host(ssl, "localhost");
  // From here the object owns all three handles, so a failed handshake releases them through the
  // destructor.
  Https https(context, ssl, fd);
  if (SSL_connect(ssl) != 1) return std::nullopt;
  return https;
}

// The source is left with null pointers and -1, so its destructor releases nothing that now
// belongs to the new object.
Https::Https(Https&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)),
      ssl_(std::exchange(other.ssl_, nullptr)),
      fd_(std::exchange(other.fd_, -1)),
      pending_(std::move(other.pending_)) {}

Https::~Https() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (context_ != nullptr) SSL_CTX_free(context_);
  // SSL_set_fd leaves the socket's ownership with the caller, so SSL_free does not close it.
  if (fd_ >= 0) ::close(fd_);
}

std::string Https::certificate_digest() const {
  // This call takes a reference of its own, which the X509_free below gives back.
  X509* certificate = SSL_get1_peer_certificate(ssl_);
  if (certificate == nullptr) return {};
  std::string digest = digest_of(certificate);
  X509_free(certificate);
  return digest;
}

// Appends one SSL_read's worth to pending_; false covers a closed connection, an error and a
// timeout alike.
bool Https::read_more() {
  std::array<char, 64 * 1024> buffer{};
  const int got = SSL_read(ssl_, buffer.data(), static_cast<int>(buffer.size()));
  if (got <= 0) return false;
  pending_.append(buffer.data(), static_cast<std::size_t>(got));
  return true;
}

std::optional<Reply> Https::read_reply(std::chrono::milliseconds pace,
                                       const std::function<bool(std::uint64_t)>& progress) {
  std::size_t head_end = std::string::npos;
  // The search comes before the read because an earlier read may already have brought this head
  // in.
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return std::nullopt;
  }
  auto reply = parse_head(std::string_view(pending_).substr(0, head_end));
  if (!reply) return std::nullopt;
  // With the head and its empty line gone, pending_ starts at the body, so its size is the count
  // that progress receives.
  pending_.erase(0, head_end + 4);
  const auto length = reply->headers.find("content-length");
  // Without a Content-Length the body is taken as empty, and whatever follows stays in pending_.
  const std::uint64_t want = length == reply->headers.end() ? 0 : std::stoull(length->second);
  while (pending_.size() < want) {
    if (pace.count() > 0) std::this_thread::sleep_for(pace);
    // Short when the connection ends or the listener stops it: the caller compares the length.
    if (!read_more() || (progress && !progress(pending_.size()))) break;
  }
  const std::size_t body = std::min<std::uint64_t>(want, pending_.size());
  reply->body = pending_.substr(0, body);
  // Bytes past the declared length are kept for the next answer on this connection.
  pending_.erase(0, body);
  return reply;
}

std::optional<Reply> Https::request(std::string_view method, std::string_view path,
                                    std::string_view body, std::string_view headers,
                                    std::chrono::milliseconds pace,
                                    const std::function<bool(std::uint64_t)>& progress) {
  const std::string text = request_text(method, path, body, headers, true);
  if (SSL_write(ssl_, text.data(), static_cast<int>(text.size())) !=
      static_cast<int>(text.size())) {
    return std::nullopt;
  }
  return read_reply(pace, progress);
}

std::optional<Reply> Https::raw(std::string_view bytes, std::uint64_t filler) {
  if (SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) <= 0) return std::nullopt;
  const std::vector<char> piece(64 * 1024, 'x');
  for (std::uint64_t sent = 0; sent < filler;) {
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    // A poll that does not wait: once the server has answered or closed, the rest of the filler is
    // not sent and the answer is read.
    if (::poll(&ready, 1, 0) > 0) break;
    // The last piece is cut to fit: a filler of 100000 goes out as 65536 and then 34464 bytes.
    const int size = static_cast<int>(std::min<std::uint64_t>(piece.size(), filler - sent));
    if (SSL_write(ssl_, piece.data(), size) <= 0) break;
    sent += static_cast<std::uint64_t>(size);
  }
  return read_reply({}, {});
}

std::optional<Reply> exchange(int port, std::string_view bytes, std::uint64_t filler,
                              const char* source) {
  auto https = Https::open(port, source, std::chrono::seconds(10));
  if (!https) return std::nullopt;
  auto reply = https->raw(bytes, filler);
  // What came beyond the declared length is added, so the body can be longer than Content-Length
  // says.
  if (reply) reply->body += https->unread();
  return reply;
}

std::vector<Reply> exchange_each(int port, const std::vector<std::string>& requests,
                                 const char* source) {
  std::vector<Reply> replies;
  auto https = Https::open(port, source, std::chrono::seconds(10));
  if (!https) return replies;
  for (const std::string& request : requests) {
    auto reply = https->raw(request);
    // Stops at the first request without an answer, so the number of replies tells how far the
    // connection got.
    if (!reply) break;
    replies.push_back(std::move(*reply));
  }
  return replies;
}

std::optional<Reply> admin_request(int port, std::string_view method, std::string_view path,
                                   std::string_view body, std::string_view headers) {
  const int fd = connect_from(port, "127.0.0.1", 20);
  if (fd < 0) return std::nullopt;
  // Asks for "Connection: close", because the loop below reads until the other end closes.
  const std::string text = request_text(method, path, body, headers, false);
  std::string got;
  // MSG_NOSIGNAL is needed here since SIGPIPE is ignored only once Https::open has run.
  if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
    std::array<char, 16 * 1024> buffer{};
    for (ssize_t n = 0; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
      got.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  // The listener closes the connection after its answer: the body is all that came.
  const std::size_t head_end = got.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  auto reply = parse_head(std::string_view(got).substr(0, head_end));
  if (reply) reply->body = got.substr(head_end + 4);
  return reply;
}

// Same text form as Https::certificate_digest, so the two can be compared directly; empty when the
// file cannot be opened or no certificate can be read from it.
std::string certificate_file_digest(const std::filesystem::path& pem) {
  std::FILE* file = std::fopen(pem.c_str(), "rb");
  if (file == nullptr) return {};
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (certificate == nullptr) return {};
  std::string digest = digest_of(certificate);
  X509_free(certificate);
  return digest;
}

}  // namespace quillmere::test
