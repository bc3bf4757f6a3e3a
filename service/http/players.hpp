// The players' routes: sign-in and account creation on the account pool, the ticket check and
// the release files behind it. Blocking work runs on the pools; the replies are plain values.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/blocking_pool.hpp"
#include "http/port.hpp"

namespace service {

class Accounts;

// What the routes ask of the service around them; each may block and runs on the lookup pool.
struct PlayerHooks {
  // The file under the releases folder that answers the feed `name` ("<platform>.json") for
  // `player` (staged rollout, channels). Without it a feed is the file of its own name.
  std::function<std::optional<std::string>(std::string_view name, std::string_view player)>
      feed_for;
  // Takes a failure report (POST /reports) of `player`: the status to answer. Without it
  // /reports is 404.
  std::function<int(std::string_view player, std::string_view body)> take_report;
};

class PlayerRoutes final : public Handler {
 public:
  // `accounts` for sign-in and creation (each a password hash and its reads and commits),
  // `lookups` for ticket checks; release files come from `releases`.
  PlayerRoutes(Accounts& accounts, BlockingPool& accounts_pool, BlockingPool& lookups,
               std::filesystem::path releases, PlayerHooks hooks = {});
  boost::asio::awaitable<Reply> answer(const Request& request, const std::string& client) override;

 private:
  Accounts& accounts_;
  BlockingPool& accounts_pool_;
  BlockingPool& lookups_;
  std::filesystem::path releases_;
  PlayerHooks hooks_;
};

}  // namespace service
