// authenticate: one POST of a Login to the sign-in service, a checked GameTicket back.
#include "updates/signin.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "updates/connection.hpp"

namespace launcher::updates {

namespace {

// At most this much of a ticket answer is ever read; the record must end within it.
constexpr std::size_t TICKET_LIMIT = 1024;

bool answer_ok(const quillmere::GameTicket& answer, const quillmere::Login& login) {
  return answer.username == login.username && quillmere::ticket_ok(answer.ticket);
}

Message status_message(long status) {
  switch (status) {
    case 400:
      return message::CHECK_USERNAME_AND_PASSWORD;
    case 401:
      return message::CHECK_NAME_CASE_PASSWORD;
    case 409:
      return message::USERNAME_TAKEN;
    case 429:
      return message::TOO_MANY_ATTEMPTS;
    default:
      return message::SIGN_IN_SERVICE_UNAVAILABLE;
  }
}

}  // namespace

std::expected<quillmere::GameTicket, Message> authenticate(Connection& connection,
                                                           const quillmere::Login& login,
                                                           Account account) {
  const std::string body = quillmere::write_json(login);
  std::string answer;
  Request request{
      .method = Method::Post,
      .url = connection.origin() + "/" + (account == Account::Create ? "register" : "session"),
      .headers = {"Content-Type: application/json"},
      .body = body,
      .wants_body = [](long status) { return status == 200; },
      .on_body =
          [&answer](std::span<const std::uint8_t> piece) {
            const std::size_t take = std::min(piece.size(), TICKET_LIMIT - answer.size());
            answer.append(reinterpret_cast<const char*>(piece.data()), take);
            return answer.size() == TICKET_LIMIT ? BodyRead::Stop : BodyRead::More;
          },
  };

  const auto response = connection.send(request);
  if (!response) {
    // A body that broke off after a 200 is an unreadable answer, not an unreachable service.
    return std::unexpected(response.error() == Failure::Interrupted
                               ? message::RELEASE_VERIFICATION_FAILED
                               : message::CANNOT_REACH_SIGN_IN_SERVICE);
  }
  if (response->status != 200) return std::unexpected(status_message(response->status));

  // The record must be complete within the bytes read, with only whitespace after it there.
  auto ticket = quillmere::read_json<quillmere::GameTicket>(std::string_view(answer));
  if (!ticket || !answer_ok(*ticket, login)) {
    return std::unexpected(message::RELEASE_VERIFICATION_FAILED);
  }
  return std::move(*ticket);
}

}  // namespace launcher::updates
