#include "scripted_server.hpp"

#include <httplib.h>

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
std::string other_ca_file() {
  return std::string(NETWORK_TEST_OTHER_CA_DIR) + "/ca.pem";
}
std::string other_ca_pem() {
  return read_text(other_ca_file());
}
std::string other_ca_folder() {
  return std::string(NETWORK_TEST_OTHER_CA_DIR) + "/certs";
}

ScriptedServer::ScriptedServer(std::optional<Tls> tls, std::string host) {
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
    response.set_content_provider(
        body->size(), answer.content_type,
        [body, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (offset >= limit) return false;  // drops the connection mid-body
          const std::size_t piece = std::min({length, std::size_t{65536}, limit - offset});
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
