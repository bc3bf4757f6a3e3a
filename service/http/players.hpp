// The players' routes: sign-in and account creation on the account pool, the ticket check and
// the release files behind it. Blocking work runs on the pools; the replies are plain values.
#pragma once

#include <filesystem>
#include <string>

#include "http/blocking_pool.hpp"
#include "http/port.hpp"

namespace service {

class Accounts;

class PlayerRoutes final : public Handler {
 public:
  // `accounts` for sign-in and creation (each a password hash and its reads and commits),
  // `lookups` for ticket checks; release files come from `releases`.
  PlayerRoutes(Accounts& accounts, BlockingPool& accounts_pool, BlockingPool& lookups,
               std::filesystem::path releases);
  boost::asio::awaitable<Reply> answer(const Request& request, const std::string& client) override;

 private:
  Accounts& accounts_;
  BlockingPool& accounts_pool_;
  BlockingPool& lookups_;
  std::filesystem::path releases_;
};

}  // namespace service
