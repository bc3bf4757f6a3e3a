// The framing check of a request head. The input is read twice: by the service's own parser
// with its limits, and as "name: value" lines after the first line put straight into a header,
// which reaches heads the parser would refuse. Either way a head passes exactly when it frames
// at most one small, plainly counted body, and a refusal is one of the four framing statuses.
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "fuzz_input.hpp"
#include "http/framing.hpp"

namespace {

namespace http = boost::beast::http;

std::size_t fields_named(const http::request_header<>& head, std::string_view name) {
  std::size_t count = 0;
  for (const auto& field : head) count += boost::beast::iequals(field.name_string(), name) ? 1 : 0;
  return count;
}

// Decimal digits only, and at most the body limit.
bool small_length(std::string_view text) {
  if (text.empty()) return false;
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
    if (value > service::BODY_LIMIT) return false;
  }
  return true;
}

void check_framing(const http::request_header<>& head) {
  const auto refusal = service::framing_refusal(head);
  const std::size_t lengths = fields_named(head, "Content-Length");
  const bool passes = fields_named(head, "Transfer-Encoding") == 0 &&
                      fields_named(head, "Content-Encoding") == 0 &&
                      (lengths == 0 || (lengths == 1 && small_length(head["Content-Length"])));
  fuzz::check(passes == !refusal.has_value());
  if (refusal)
    fuzz::check(*refusal == 400 || *refusal == 411 || *refusal == 413 || *refusal == 415);
}

bool token_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

void parsed(std::string_view bytes) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(service::HEAD_LIMIT);
  parser.body_limit(service::BODY_LIMIT);
  while (!parser.is_header_done() && !bytes.empty()) {
    boost::beast::error_code error;
    const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
    if (error) return;  // refused by the parser, or a head that never ends
    if (used == 0) return;
    bytes.remove_prefix(used);
  }
  if (parser.is_header_done()) check_framing(parser.get().base());
}

void inserted(std::string_view bytes) {
  http::request_header<> head;
  bytes.remove_prefix(std::min(bytes.size(), bytes.find('\n')));
  while (!bytes.empty()) {
    bytes.remove_prefix(1);  // the line feed
    std::string_view line = bytes.substr(0, bytes.find('\n'));
    bytes.remove_prefix(line.size());
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (!std::all_of(name.begin(), name.end(), token_character)) continue;
    if (value.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) continue;
    head.insert(name, value);
  }
  check_framing(head);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text(data, size);
  parsed(bytes);
  inserted(bytes);
  return 0;
}
