#include "http/framing.hpp"

#include <boost/beast/http/field.hpp>

#include <charconv>
#include <string_view>

namespace service {

namespace http = boost::beast::http;

std::optional<int> framing_refusal(const http::request_header<>& head) {
  const auto lengths = head.count(http::field::content_length);
  const auto encodings = head.count(http::field::transfer_encoding);
  // Two framings, or a repeated or listed length: a proxy and this service might read the body
  // differently, which is how requests are smuggled.
  if (encodings > 0 && lengths > 0) return 400;
  if (lengths > 1) return 400;
  if (encodings > 0) return 411;  // chunked or any other coding: the length must be known first
  if (head.count(http::field::content_encoding) > 0) return 415;  // bodies are never decoded
  if (lengths == 0) return std::nullopt;

  const std::string_view text = head[http::field::content_length];
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return 400;
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size()) return 413;  // beyond any size
  if (length > BODY_LIMIT) return 413;
  return std::nullopt;
}

}  // namespace service
