#include "http/players.hpp"

#include <optional>
#include <string>
#include <utility>

#include "accounts/accounts.hpp"
#include "http/file_answer.hpp"
#include "http/release_headers.hpp"
#include "http/routes.hpp"

namespace service {

namespace {

namespace http = boost::beast::http;

// A status with a JSON body on success, else plain text (mostly empty). Every 503 here means a
// full queue: a client that honours Retry-After waits rather than adding to the crowd at once.
Reply text(int status, std::string body = {}) {
  Reply reply{.status = status, .fields = {}, .body = std::move(body)};
  if (status == 503) reply.fields.emplace_back("Retry-After", "1");
  reply.fields.emplace_back("Content-Type", status == 200 ? "application/json" : "text/plain");
  return reply;
}

Reply empty(int status) {
  return {.status = status, .fields = {}, .body = NoBody{}};
}

}  // namespace

PlayerRoutes::PlayerRoutes(Accounts& accounts, BlockingPool& accounts_pool, BlockingPool& lookups,
                           std::filesystem::path releases)
    : accounts_(accounts),
      accounts_pool_(accounts_pool),
      lookups_(lookups),
      releases_(std::move(releases)) {}

boost::asio::awaitable<Reply> PlayerRoutes::answer(const Request& request,
                                                   const std::string& client) {
  const Routed routed = route(request.method_string(), request.target());
  Accounts& accounts = accounts_;
  switch (routed.route) {
    case Route::SignIn:
    case Route::Register: {
      const bool create = routed.route == Route::Register;
      auto work = [&accounts, create, body = request.body(), client] {
        return create ? accounts.create(body, client) : accounts.sign_in(body, client);
      };
      auto answered = co_await accounts_pool_.run<Answer>(work);
      // A full pool means the service is busy, not that the player tried too often.
      if (!answered) co_return text(503);
      Reply reply = text(answered->status, std::move(answered->body));
      // A 429 says when the attempt would be taken.
      if (answered->status == 429 && answered->retry_after > 0) {
        reply.fields.emplace_back("Retry-After", std::to_string(answered->retry_after));
      }
      co_return reply;
    }
    case Route::Release: {
      auto work = [&accounts, authorization = std::string(request[http::field::authorization])] {
        return accounts.ticket_holder(authorization);
      };
      auto holder = co_await lookups_.run<std::optional<std::string>>(work);
      if (!holder) co_return text(503);
      if (!*holder) co_return text(401);
      auto file = ReleaseFile::open(releases_, routed.release);
      if (!file) co_return text(404);
      co_return file_answer(request, std::move(*file), cache_headers(routed.release));
    }
    case Route::TicketCheck: {
      // Asked by the web server in front of the releases before it serves one from disk: only
      // the status counts, so no answer has a body.
      auto work = [&accounts, authorization = std::string(request[http::field::authorization])] {
        return accounts.ticket_holder(authorization);
      };
      auto holder = co_await lookups_.run<std::optional<std::string>>(work);
      if (!holder) co_return text(503);
      co_return empty(*holder ? 204 : 401);
    }
    case Route::NotFound:
      break;
  }
  co_return text(404);
}

}  // namespace service
