/*
 * Answers an admin request by comparing its path and method with each route in turn; a wrong
 * method on a known path ends in the same 404 as an unknown path. The ticket route goes through
 * its checks in a fixed order: token, then body, then check_ticket, so a caller without the token
 * never causes a lookup. Answers are built on the calling thread, which waits while ready or
 * check_ticket blocks.
 */
#include "http/admin_routes.hpp"

#include <openssl/crypto.h>

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "ops/metrics.hpp"
#include "quillmere/credentials.hpp"
#include "quillmere/file_descriptor.hpp"
#include "quillmere/posix_io.hpp"

namespace service {

namespace {

namespace http = boost::beast::http;

Reply text(int status, std::string body = {}, std::string type = "text/plain") {
  return {.status = status, .fields = {{"Content-Type", std::move(type)}}, .body = std::move(body)};
}

bool token_matches(std::string_view authorization, const std::string& token) {
  constexpr std::string_view scheme = "Bearer ";
  if (!authorization.starts_with(scheme)) return false;
  const std::string_view given = authorization.substr(scheme.size());
  // The sizes must agree first, because CRYPTO_memcmp reads token.size() bytes from both sides.
  // Its time does not depend on where the bytes differ, so a wrong guess does not learn how much
  // of it was right.
  return given.size() == token.size() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace

// A 404 comes from two cases: no token is configured, or the ticket is unknown. Only the second is
// counted in the metrics, and a malformed body gives 400 uncounted.
Reply ticket_check(const AdminSettings& settings, Metrics& metrics, std::string_view authorization,
                   std::string_view body) {
  if (!settings.game_server_token) return text(404);
  if (!token_matches(authorization, *settings.game_server_token)) {
    metrics.ticket_check("refused");
    return text(401);
  }
  // With exceptions turned off, broken JSON becomes a discarded value that is not an object, so it
  // ends in the 400 below.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  // json is const, so operator[] must not meet an absent key: contains() has to be asked first.
  const auto* ticket = json.is_object() && json.contains("ticket") && json["ticket"].is_string()
                           ? json["ticket"].get_ptr<const std::string*>()
                           : nullptr;
  if (!ticket || !quillmere::ticket_ok(*ticket)) return text(400);
  const auto status = settings.check_ticket(*ticket);
  if (!status) {
    metrics.ticket_check("unknown");
    return text(404);
  }
  metrics.ticket_check("valid");
  const nlohmann::json answer = {{"username", status->username},
                                 {"expires_in", status->expires_in}};
  return text(200, answer.dump(), "application/json");
}

Reply admin_answer(const AdminSettings& settings, Metrics& metrics, const Request& request) {
  const std::string_view target = request.target();
  // Without a '?' find() gives npos, and substr() then keeps the whole target.
  const std::string_view path = target.substr(0, target.find('?'));
  const auto method = request.method();
  if (path == "/healthz" && method == http::verb::get) return text(200, "ok\n");
  if (path == "/readyz" && method == http::verb::get) {
    if (!settings.ready()) return text(503, "the store does not answer\n");
    // warning may be left unset, and calling an empty std::function would throw; ready is called
    // without such a test and must be set.
    const auto warning = settings.warning ? settings.warning() : std::nullopt;
    return text(200, "ready\n" + warning.value_or(""));
  }
  if (path == "/metrics" && method == http::verb::get) {
    return text(200, metrics.render(), "text/plain; version=0.0.4; charset=utf-8");
  }
  if (path == "/tickets/check" && method == http::verb::post) {
    return ticket_check(settings, metrics, request[http::field::authorization], request.body());
  }
  return text(404);
}

std::expected<std::string, std::string> read_token_file(const std::string& path) {
  const auto refused = [&path](const std::error_code& error) {
    return std::unexpected("cannot read the game server token file " + path + ": " +
                           error.message());
  };
  const quillmere::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return refused(std::error_code(errno, std::generic_category()));
  // The first line is the token; a few kilobytes hold any sensible one.
  std::array<std::uint8_t, 4096> bytes{};
  const auto got = quillmere::posix::read_full(fd.get(), bytes);
  if (!got) return refused(got.error());
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), *got);
  // With no newline the token is everything that was read, at most 4096 bytes.
  std::string token(text.substr(0, text.find('\n')));
  if (token.ends_with('\r')) token.pop_back();
  // The length is measured after the line end is gone, so a '\r' does not count towards the 16.
  if (token.size() < 16) {
    return std::unexpected("the game server token in " + path + " is shorter than 16 characters");
  }
  return token;
}

}  // namespace service
