/*
 * Speaks HTTP/1.x over TLS on loopback sockets and reads the kernel's own tables about the service
 * under test. A request is written as given, then read_reply gathers decrypted bytes until
 * parse_head can read a head and the announced body is there. Bytes past that body stay in the
 * caller's buffer: exchange adds them to its body, while exchange_each starts the next answer with
 * them. The held-connection helpers work on a bare descriptor without TLS, and the counters parse
 * text under /proc.
 */
#include "tls_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <vector>

#include "support/loopback.hpp"

namespace quillmere::test {

namespace {

// Owns one TLS connection. SSL_set_fd leaves the descriptor to the caller, so the destructor
// closes it itself, after freeing the session that uses it. An early return at any stage cleans up
// as well, since fd may still be -1 and ssl null.
struct Tls {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free};
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl{nullptr, SSL_free};
  int fd = -1;
  ~Tls() {
    ssl.reset();
    if (fd >= 0) ::close(fd);
  }
};

std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<RawReply> parse_head(std::string_view head) {
  RawReply reply;
  const std::size_t line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  // Twelve characters reach just past the status code: in "HTTP/1.1 200" it stands at offsets 9 to
  // 11.
  if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12) return std::nullopt;
  reply.status = std::stoi(std::string(status_line.substr(9, 3)));
  std::size_t at = line_end + 2;
  while (at < head.size()) {
    // The head comes without its closing blank line, so the last header has no line end of its own
    // and stops at the end of the text.
    const std::size_t end = std::min(head.find("\r\n", at), head.size());
    const std::string_view line = head.substr(at, end - at);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string value(line.substr(colon + 1));
      value.erase(0, value.find_first_not_of(' '));
      // A name that comes twice keeps its last value.
      reply.headers[lower(std::string(line.substr(0, colon)))] = value;
    }
    at = end + 2;
  }
  return reply;
}

// The name carries its colon, so a longer field name cannot match. A line such as "VmRSS: 2048 kB"
// gives 2048 * 1024 = 2097152, as stoull skips the blanks and stops before the unit. Gives 0 when
// the process or the field is not there.
std::uint64_t status_field(int pid, std::string_view name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name)) return std::stoull(line.substr(name.size())) * 1024;
  }
  return 0;
}

// One answer: its head and as much body as its Content-Length announces. `received` holds what
// arrived before and keeps what arrives beyond this answer.
std::optional<RawReply> read_reply(SSL* ssl, std::string& received) {
  std::optional<RawReply> reply;
  std::uint64_t wanted = 0;
  std::size_t head_size = 0;
  std::vector<char> buffer(65536);
  for (;;) {
    if (!reply) {
      const std::size_t end = received.find("\r\n\r\n");
      if (end != std::string::npos) {
        reply = parse_head(std::string_view(received).substr(0, end));
        if (!reply) return std::nullopt;
        head_size = end + 4;
        const auto length = reply->headers.find("content-length");
        // Without a Content-Length the body stays empty and whatever follows the head is left in
        // `received`.
        wanted = length == reply->headers.end() ? 0 : std::stoull(length->second);
      }
    }
    // Checked before reading, so an answer that already lies whole in `received` needs no further
    // SSL_read, which could wait for bytes that never come.
    if (reply && received.size() - head_size >= wanted) break;
    const int got = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
    if (got <= 0) break;
    received.append(buffer.data(), static_cast<std::size_t>(got));
  }
  if (!reply) return std::nullopt;
  // The connection may end early, so the body is what came, up to the announced length. With a
  // head of 40 bytes, 5 announced and 50 received, bytes 40 to 44 become the body and the last 5
  // stay.
  const std::size_t body = std::min<std::uint64_t>(wanted, received.size() - head_size);
  reply->body = received.substr(head_size, body);
  received.erase(0, head_size + body);
  return reply;
}

}  // namespace

std::optional<RawReply> exchange(int port, std::string_view request, std::uint64_t body_bytes,
                                 const char* source) {
  Tls tls;
  tls.fd = connect_from(port, source, 10);
  if (tls.fd < 0 || !tls.context) return std::nullopt;
  tls.ssl.reset(SSL_new(tls.context.get()));
  SSL_set_fd(tls.ssl.get(), tls.fd);
  if (SSL_connect(tls.ssl.get()) != 1) return std::nullopt;
  if (SSL_write(tls.ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) {
    return std::nullopt;
  }
  // Filler as long as the service takes it, stopping at the first sign of an answer.
  const std::vector<char> filler(64 * 1024, 'x');
  for (std::uint64_t sent = 0; sent < body_bytes;) {
    pollfd ready{.fd = tls.fd, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 0) > 0) break;
    const int piece = static_cast<int>(std::min<std::uint64_t>(filler.size(), body_bytes - sent));
    // A failed write ends the filler but not the exchange, since an answer may have been sent
    // before the service stopped reading.
    if (SSL_write(tls.ssl.get(), filler.data(), piece) <= 0) break;
    sent += static_cast<std::uint64_t>(piece);
  }
  std::string received;
  auto reply = read_reply(tls.ssl.get(), received);
  // Whatever came beyond the announced length counts as body: an answer must never be longer.
  if (reply) reply->body += received;
  return reply;
}

std::vector<RawReply> exchange_each(int port, const std::vector<std::string>& requests,
                                    const char* source) {
  std::vector<RawReply> replies;
  Tls tls;
  tls.fd = connect_from(port, source, 10);
  if (tls.fd < 0 || !tls.context) return replies;
  tls.ssl.reset(SSL_new(tls.context.get()));
  SSL_set_fd(tls.ssl.get(), tls.fd);
  if (SSL_connect(tls.ssl.get()) != 1) return replies;
  // Lives outside the loop so that bytes of a later answer that arrive early are not lost.
  std::string received;
  for (const std::string& request : requests) {
    if (SSL_write(tls.ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) break;
    auto reply = read_reply(tls.ssl.get(), received);
    if (!reply) break;
    replies.push_back(std::move(*reply));
  }
  return replies;
}

int held_connection(int port, const char* source, std::string_view bytes) {
  const int fd = connect_from(port, source, 10);
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the test process.
  if (fd >= 0 && !bytes.empty() && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool closed_by_peer(int fd) {
  pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
  if (::poll(&ready, 1, 0) <= 0) return false;
  char byte = 0;
  // Zero is end of file and -1 a reset. Pending data gives 1 and so false, and that byte is
  // consumed.
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

int connections_from(int port, const char* source) {
  in_addr address{};
  if (::inet_pton(AF_INET, source, &address) != 1) return 0;
  in_addr service{};
  ::inet_pton(AF_INET, "127.0.0.1", &service);
  // Addresses appear as the hexadecimal of the 32-bit value in memory, then ":" and the port.
  const auto hex = [](std::uint32_t value, int digits) {
    std::ostringstream text;
    text << std::uppercase << std::hex << std::setw(digits) << std::setfill('0') << value;
    return text.str();
  };
  const std::string local = hex(service.s_addr, 8) + ":" + hex(static_cast<std::uint32_t>(port), 4);
  const std::string remote = hex(address.s_addr, 8) + ":";
  constexpr std::string_view ESTABLISHED = "01";
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state;
    fields >> slot >> from >> to >> state;
    // Both ends of a loopback connection have a row in this table. Taking the service's address as
    // the local one counts a connection once.
    count += from == local && to.starts_with(remote) && state == ESTABLISHED;
  }
  return count;
}

std::uint64_t resident_bytes(int pid) {
  return status_field(pid, "VmRSS:");
}
std::uint64_t peak_resident_bytes(int pid) {
  return status_field(pid, "VmHWM:");
}

}  // namespace quillmere::test
