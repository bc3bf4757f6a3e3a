// Strict framing of request heads: a body is taken only when one Content-Length frames it, is
// never decoded, and is small. Anything a proxy in front could frame differently is refused.
#pragma once

#include <boost/beast/http/message.hpp>

#include <cstddef>
#include <optional>

namespace service {

inline constexpr std::size_t BODY_LIMIT = 16 * 1024;  // a Login is a few hundred bytes at most
inline constexpr std::size_t HEAD_LIMIT = 8 * 1024;   // request line and header fields together

// The status that refuses this head before any of its body is read, or none when the body (if
// any) may be read.
std::optional<int> framing_refusal(const boost::beast::http::request_header<>& head);

}  // namespace service
