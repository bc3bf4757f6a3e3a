#include "scripted_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace network_test {

namespace {
std::string read_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  if (!file) throw std::runtime_error("cannot read " + path);
  return text.str();
}
}  // namespace

Tls dev_tls() {
  return {NETWORK_TEST_SERVER_CERT, NETWORK_TEST_SERVER_KEY};
}
Tls other_tls() {
  return {std::string(NETWORK_TEST_OTHER_CA_DIR) + "/server.pem",
          std::string(NETWORK_TEST_OTHER_CA_DIR) + "/server.key"};
}
Tls third_tls() {
  return {std::string(NETWORK_TEST_THIRD_CA_DIR) + "/server.pem",
          std::string(NETWORK_TEST_THIRD_CA_DIR) + "/server.key"};
}
std::string other_ca_file() {
  return std::string(NETWORK_TEST_OTHER_CA_DIR) + "/ca.pem";
}
std::string other_ca_pem() {
  return read_text(other_ca_file());
}
std::string other_ca_folder() {
  return std::string(NETWORK_TEST_OTHER_CA_DIR) + "/certs";
}

ScriptedServer::ScriptedServer(std::optional<Tls> tls, const std::string& host) {
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("scripted server: bad certificate or key");
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      seen_[request.path].push_back(Seen{request.method, request.get_header_value("Authorization"),
                                         request.get_header_value("Content-Type"), request.body});
      const auto found = answers_.find(request.path);
      if (found == answers_.end()) {
        response.status = 404;
        return;
      }
      answer = found->second;
    }
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    // The body goes out in pieces of at most 64 KiB, the way a file server streams it.
    if (answer.body.empty()) {
      response.set_content("", answer.content_type);
      return;
    }
    auto body = std::make_shared<std::string>(std::move(answer.body));
    const std::size_t limit = answer.cut_after.value_or(body->size());
    const auto begun = std::chrono::steady_clock::now();
    response.set_content_provider(
        body->size(), answer.content_type,
        [body, limit, answer, begun, stopping = stopping_](std::size_t offset, std::size_t length,
                                                           httplib::DataSink& sink) {
          if (offset >= limit) return false;  // drops the connection mid-body
          if (answer.stall_after && offset >= *answer.stall_after) {
            while (!*stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
          }
          std::size_t piece = std::min({length, std::size_t{65536}, limit - offset});
          if (answer.stall_after) piece = std::min(piece, *answer.stall_after - offset);
          if (answer.pace) {
            // Not before the time this offset is due at the pace.
            piece = std::min(piece, std::max<std::size_t>(*answer.pace / 10, 1));
            const auto due = begun + std::chrono::microseconds(offset * 1000000 / *answer.pace);
            std::this_thread::sleep_until(due);
          }
          return sink.write(body->data() + offset, piece);
        });
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  const int port = server_->bind_to_any_port(host);
  if (port <= 0) throw std::runtime_error("scripted server: cannot listen on " + host);
  origin_ = std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

ScriptedServer::~ScriptedServer() {
  // stop() does nothing until the accept loop runs; a server dropped at once must wait for it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  *stopping_ = true;
  server_->stop();
  thread_.join();
}

void ScriptedServer::script(const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

int ScriptedServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = seen_.find(path);
  return found == seen_.end() ? 0 : static_cast<int>(found->second.size());
}

std::optional<Seen> ScriptedServer::last(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = seen_.find(path);
  if (found == seen_.end() || found->second.empty()) return std::nullopt;
  return found->second.back();
}

}  // namespace network_test

namespace network_test {

namespace {

// Waits up to 50 ms for `fd` to become readable; false on time-out or error.
bool readable(int fd) {
  pollfd one{.fd = fd, .events = POLLIN, .revents = 0};
  return ::poll(&one, 1, 50) > 0;
}

}  // namespace

ConnectProxy::ConnectProxy() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("connect proxy: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  thread_.join();
  for (std::thread& relay : relays_) relay.join();
  ::close(listener_);
}

std::string ConnectProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void ConnectProxy::accept_loop() {
  while (!stopping_) {
    if (!readable(listener_)) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    relays_.emplace_back([this, client] { relay(client); });
  }
}

void ConnectProxy::relay(int client) {
  // The request head, byte by byte, so that nothing of the tunnelled bytes is read with it.
  std::string head;
  while (!stopping_ && !head.ends_with("\r\n\r\n") && head.size() < 4096) {
    if (!readable(client)) continue;
    char c = 0;
    if (::read(client, &c, 1) != 1) break;
    head.push_back(c);
  }
  // "CONNECT 127.0.0.1:PORT HTTP/1.1": only loopback targets are relayed.
  const std::string prefix = "CONNECT 127.0.0.1:";
  int upstream = -1;
  if (head.ends_with("\r\n\r\n") && head.starts_with(prefix)) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<std::uint16_t>(std::stoi(head.substr(prefix.size()))));
    upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (upstream >= 0 &&
        ::connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      ::close(upstream);
      upstream = -1;
    }
  }
  const std::string_view reply = upstream >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n"
                                               : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
  const bool answered =
      ::write(client, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
  if (upstream >= 0 && answered) {
    ++tunnels_;
    char buffer[16384];
    bool open = true;
    while (open && !stopping_) {
      pollfd both[2] = {{.fd = client, .events = POLLIN, .revents = 0},
                        {.fd = upstream, .events = POLLIN, .revents = 0}};
      if (::poll(both, 2, 50) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if (both[i].revents == 0) continue;
        const ssize_t got = ::read(both[i].fd, buffer, sizeof buffer);
        const int to = i == 0 ? upstream : client;
        open = got > 0 && ::write(to, buffer, static_cast<std::size_t>(got)) == got;
      }
    }
  }
  if (upstream >= 0) ::close(upstream);
  ::close(client);
}

}  // namespace network_test
