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

// The holder of a request's ticket and, for a feed name, the feed file chosen for them.
struct HolderAndFeed {
  std::string player;
  std::optional<std::string> feed;
};
std::optional<HolderAndFeed> holder_and_feed(const PlayerHooks& hooks, Accounts& accounts,
                                             const std::string& authorization,
                                             const std::string& name) {
  auto player = accounts.ticket_holder(authorization);
  if (!player) return std::nullopt;
  HolderAndFeed holder{std::move(*player), std::nullopt};
  if (hooks.feed_for && name.ends_with(".json")) holder.feed = hooks.feed_for(name, holder.player);
  return holder;
}

}  // namespace

PlayerRoutes::PlayerRoutes(Accounts& accounts, BlockingPool& accounts_pool, BlockingPool& lookups,
                           std::filesystem::path releases, PlayerHooks hooks)
    : accounts_(accounts),
      accounts_pool_(accounts_pool),
      lookups_(lookups),
      releases_(std::move(releases)),
      hooks_(std::move(hooks)) {}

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
      auto work = [this, &accounts, name = routed.release,
                   authorization = std::string(request[http::field::authorization])] {
        return holder_and_feed(hooks_, accounts, authorization, name);
      };
      auto holder = co_await lookups_.run<std::optional<HolderAndFeed>>(work);
      if (!holder) co_return text(503);
      if (!*holder) co_return text(401);
      const auto& chosen = (*holder)->feed;
      auto file = chosen ? ReleaseFile::open_chosen_feed(releases_, *chosen)
                         : ReleaseFile::open(releases_, routed.release);
      if (!file) co_return text(404);
      co_return file_answer(request, std::move(*file), cache_headers(routed.release));
    }
    case Route::TicketCheck: {
      // Asked by the web server in front of the releases before it serves one from disk: only
      // the status counts, so no answer has a body, and a refusal says so (Content-Length: 0)
      // so that the web server can keep the connection for its next check. For a feed the
      // answer names the file to serve (X-Feed-File), so that the web server gives each player
      // the feed this service would: the original request comes as X-Original-URI.
      const std::string_view original = request["X-Original-URI"];
      const std::string_view path = original.substr(0, original.find('?'));
      constexpr std::string_view RELEASES = "/releases/";
      std::string name;
      if (path.starts_with(RELEASES) && path.ends_with(".json")) {
        name = std::string(path.substr(RELEASES.size()));
      }
      auto work = [this, &accounts, name,
                   authorization = std::string(request[http::field::authorization])] {
        return holder_and_feed(hooks_, accounts, authorization, name);
      };
      auto holder = co_await lookups_.run<std::optional<HolderAndFeed>>(work);
      if (!holder) co_return text(503);
      if (!*holder) co_return Reply{.status = 401, .fields = {}, .body = std::string()};
      Reply reply = empty(204);
      if ((*holder)->feed) reply.fields.emplace_back("X-Feed-File", "/" + *(*holder)->feed);
      co_return reply;
    }
    case Route::Report: {
      if (!hooks_.take_report) break;
      auto work = [this, &accounts, body = request.body(),
                   authorization = std::string(request[http::field::authorization])]() -> int {
        const auto player = accounts.ticket_holder(authorization);
        if (!player) return 401;
        return hooks_.take_report(*player, body);
      };
      auto status = co_await lookups_.run<int>(work);
      if (!status) co_return text(503);
      co_return *status == 204 ? empty(204) : text(*status);
    }
    case Route::NotFound:
      break;
  }
  co_return text(404);
}

}  // namespace service
