#include "http/players.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "accounts/accounts.hpp"
#include "http/file_answer.hpp"
#include "http/release_headers.hpp"
#include "http/routes.hpp"

namespace service {

namespace {

namespace http = boost::beast::http;
namespace net = boost::asio;

// How often a sign-in that waits for a place of its name or address asks again: places are
// held for a password hash, tens of milliseconds.
constexpr std::chrono::milliseconds ADMIT_AGAIN{10};

// A status with a JSON body on success, else plain text (mostly empty). Every 503 here means a
// full queue: a client that honours Retry-After waits rather than adding to the crowd at once.
Reply text(int status, std::string body = {}) {
  Reply reply{.status = status, .fields = {}, .body = std::move(body)};
  if (status == 503) reply.fields.emplace_back("Retry-After", "1");
  reply.fields.emplace_back("Content-Type", status == 200 ? "application/json" : "text/plain");
  return reply;
}

// The answer of a sign-in or an account creation; a 429 says when the attempt would be taken.
Reply account_reply(Answer& answered) {
  Reply reply = text(answered.status, std::move(answered.body));
  if (answered.status == 429 && answered.retry_after > 0) {
    reply.fields.emplace_back("Retry-After", std::to_string(answered.retry_after));
  }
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
      // No client named (over the proxies' socket, a request the proxy did not forward for a
      // player): there is no address to count the attempt against, and one shared stand-in
      // would let a stranger's failures hold up everyone, so it is not judged at all.
      if (client.empty()) co_return text(400);
      // Read and admitted here on the I/O thread: what is refused at once takes no worker and
      // no place in the queue, so a flood over its limits cannot crowd out the sign-ins behind
      // it. One that waits for a place of its name or address waits here too.
      auto read = accounts.read(
          routed.route == Route::Register ? Attempt::Kind::Create : Attempt::Kind::SignIn,
          request.body(), client);
      if (auto* answered = std::get_if<Answer>(&read)) co_return account_reply(*answered);
      Attempt attempt = std::get<Attempt>(std::move(read));
      net::steady_timer pause(co_await net::this_coro::executor);
      for (;;) {
        if (auto refused = accounts.admit(attempt)) co_return account_reply(*refused);
        if (!attempt.waiting()) break;
        pause.expires_after(ADMIT_AGAIN);
        co_await pause.async_wait(net::as_tuple(net::use_awaitable));
      }
      auto work = [&accounts, attempt = std::move(attempt)]() mutable {
        return accounts.finish(std::move(attempt));
      };
      auto answered = co_await accounts_pool_.run<Answer>(std::move(work));
      // A full pool means the service is busy, not that the player tried too often.
      if (!answered) co_return text(503);
      co_return account_reply(*answered);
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
