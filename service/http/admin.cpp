#include "http/admin.hpp"

#include <openssl/crypto.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "http/listener.hpp"
#include "ops/metrics.hpp"
#include "ops/request_log.hpp"

namespace service {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
constexpr auto with_error = net::as_tuple(net::use_awaitable);
constexpr std::size_t HEAD_LIMIT = 8 * 1024;
constexpr std::size_t BODY_LIMIT = 4 * 1024;
constexpr std::size_t CONNECTION_LIMIT = 64;
constexpr std::chrono::seconds DEADLINE{10};

bool token_matches(std::string_view authorization, const std::string& token) {
  constexpr std::string_view scheme = "Bearer ";
  if (!authorization.starts_with(scheme)) return false;
  const std::string_view given = authorization.substr(scheme.size());
  return given.size() == token.size() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

bool ticket_shape(std::string_view ticket) {
  if (ticket.size() != 64) return false;
  for (const char c : ticket) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

AdminAnswer ticket_check(const AdminSettings& settings, Metrics& metrics,
                         std::string_view authorization, std::string_view body) {
  if (!settings.game_server_token) return {404, {}};
  if (!token_matches(authorization, *settings.game_server_token)) {
    metrics.ticket_check("refused");
    return {401, {}};
  }
  const auto json = nlohmann::json::parse(body, nullptr, false);
  const auto* ticket = json.is_object() && json.contains("ticket") && json["ticket"].is_string()
                           ? json["ticket"].get_ptr<const std::string*>()
                           : nullptr;
  if (!ticket || !ticket_shape(*ticket)) return {400, {}};
  const auto status = settings.check_ticket(*ticket);
  if (!status) {
    metrics.ticket_check("unknown");
    return {404, {}};
  }
  metrics.ticket_check("valid");
  const nlohmann::json answer = {{"username", status->username},
                                 {"expires_in", status->expires_in}};
  return {200, answer.dump()};
}

std::expected<std::string, std::string> read_token_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string token;
  if (!file || !std::getline(file, token)) {
    return std::unexpected("cannot read the game server token file " + path);
  }
  if (token.ends_with('\r')) token.pop_back();
  if (token.size() < 16) {
    return std::unexpected("the game server token in " + path + " is shorter than 16 characters");
  }
  return token;
}

struct Admin::Impl {
  Impl(AdminSettings settings_, Metrics& metrics_, Log& log_)
      : settings(std::move(settings_)), metrics(metrics_), log(log_) {}
  AdminSettings settings;
  Metrics& metrics;
  Log& log;
  std::atomic<std::size_t> connections = 0;
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
};

namespace {

AdminAnswer answer(Admin::Impl& admin, const http::request<http::string_body>& request) {
  const std::string_view target = request.target();
  const std::string_view path = target.substr(0, target.find('?'));
  const auto method = request.method();
  if (path == "/healthz" && method == http::verb::get) return {200, "ok\n"};
  if (path == "/readyz" && method == http::verb::get) {
    return admin.settings.ready() ? AdminAnswer{200, "ready\n"}
                                  : AdminAnswer{503, "the store does not answer\n"};
  }
  if (path == "/metrics" && method == http::verb::get) return {200, admin.metrics.render()};
  if (path == "/tickets/check" && method == http::verb::post) {
    return ticket_check(admin.settings, admin.metrics, request[http::field::authorization],
                        request.body());
  }
  return {404, {}};
}

net::awaitable<void> connection(Admin::Impl& admin, tcp::socket socket, std::string client) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(HEAD_LIMIT);
    parser.body_limit(BODY_LIMIT);
    stream.expires_after(DEADLINE);
    const auto [error, read] = co_await http::async_read(stream, buffer, parser, with_error);
    if (error) break;
    const auto start = std::chrono::steady_clock::now();
    const auto& request = parser.get();
    const std::string id = new_request_id();
    const AdminAnswer answered = answer(admin, request);
    http::response<http::string_body> response{static_cast<http::status>(answered.status),
                                               request.version()};
    const bool metrics = answered.status == 200 && request.target().starts_with("/metrics");
    response.set(http::field::content_type, metrics ? "text/plain; version=0.0.4; charset=utf-8"
                                            : answered.body.starts_with('{') ? "application/json"
                                                                             : "text/plain");
    response.set("X-Request-Id", id);
    response.body() = answered.body;
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    admin.log.request({.id = id,
                       .client = client,
                       .method = request.method_string(),
                       .target = request.target(),
                       .status = answered.status,
                       .bytes = answered.body.size(),
                       .took = std::chrono::steady_clock::now() - start});
    const auto [write_error, written] = co_await http::async_write(stream, response, with_error);
    if (write_error || !response.keep_alive()) break;
  }
  beast::error_code ignored;
  static_cast<void>(stream.socket().shutdown(tcp::socket::shutdown_both, ignored));
  admin.connections.fetch_sub(1);
}

net::awaitable<void> accept_loop(Admin::Impl& admin) {
  for (;;) {
    auto [error, socket] =
        co_await admin.acceptor.async_accept(net::make_strand(admin.io), with_error);
    if (!admin.acceptor.is_open()) co_return;
    if (error) continue;
    if (admin.connections.fetch_add(1) >= CONNECTION_LIMIT) {
      admin.connections.fetch_sub(1);
      continue;  // closes unread
    }
    beast::error_code failed;
    const auto peer = socket.remote_endpoint(failed);
    std::string client = failed ? "-" : peer.address().to_string();
    const auto executor = socket.get_executor();
    net::co_spawn(executor, connection(admin, std::move(socket), std::move(client)), net::detached);
  }
}

}  // namespace

Admin::Admin(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Admin::~Admin() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

unsigned short Admin::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::expected<std::unique_ptr<Admin>, std::string> Admin::start(AdminSettings settings,
                                                                Metrics& metrics, Log& log) {
  auto impl = std::make_unique<Impl>(std::move(settings), metrics, log);
  if (auto listening = listen_on(impl->acceptor, impl->settings.host, impl->settings.port);
      !listening) {
    return std::unexpected(std::move(listening.error()));
  }
  Impl& admin = *impl;
  net::co_spawn(admin.io, accept_loop(admin), net::detached);
  admin.thread = std::thread([&admin] { admin.io.run(); });
  return std::make_unique<Admin>(std::move(impl));
}

}  // namespace service
