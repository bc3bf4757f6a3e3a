// What a route answers, free of any transport: a status, header fields, and no body, a text body
// or a piece of a release file. The session writes it, with the request id, the connection
// fields and the length.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "http/routes.hpp"

namespace service {

// No body and no Content-Length (204, 304).
struct NoBody {};

// `length` bytes of `file` from `first`, read from disk while they are sent.
struct FileBody {
  ReleaseFile file;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

struct Reply {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> fields;  // in the order they are written
  std::variant<NoBody, std::string, FileBody> body = std::string();
};

}  // namespace service
