// fetch: the release feed, downloaded with the ticket as bearer credential. The feed is small by
// contract, so a body past FEED_LIMIT is refused before anything looks into it.
#include <string>

#include "quillmere/release_limits.hpp"
#include "updates/connection.hpp"
#include "updates/feed.hpp"

namespace launcher::updates {

std::expected<std::vector<std::uint8_t>, Message> fetch(Connection& connection,
                                                        std::string_view ticket,
                                                        std::string_view name) {
  std::vector<std::uint8_t> feed;
  bool too_long = false;
  Request request{
      .method = Method::Get,
      .url = connection.origin() + "/releases/" + std::string(name),
      .headers = {"Authorization: Bearer " + std::string(ticket)},
      .body = {},
      .wants_body = [](long status) { return status == 200; },
      .on_body =
          [&](std::span<const std::uint8_t> piece) {
            if (piece.size() > quillmere::FEED_LIMIT - feed.size()) {
              too_long = true;
              return BodyRead::Stop;
            }
            feed.insert(feed.end(), piece.begin(), piece.end());
            return BodyRead::More;
          },
  };

  const auto response = connection.send(request);
  if (const auto refused = update_refusal(response)) return std::unexpected(*refused);
  if (too_long) return std::unexpected(message::RELEASE_VERIFICATION_FAILED);
  return feed;
}

}  // namespace launcher::updates
