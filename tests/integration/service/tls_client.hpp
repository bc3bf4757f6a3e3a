// A raw HTTPS client for hostile requests: sends bytes exactly as given (no client library
// would send a duplicate Content-Length or 600 ranges) from a chosen loopback address, and reads
// what comes back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::test {

struct RawReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // at most what the Content-Length announced
};

// Connects from `source` to 127.0.0.1:`port`, sends `request`, then up to `body_bytes` more
// filler bytes while the service still takes them, and reads one answer. None when no answer
// head arrived within 10 seconds.
std::optional<RawReply> exchange(int port, std::string_view request, std::uint64_t body_bytes = 0,
                                 const char* source = "127.0.0.1");

// Sends each request on one connection from `source`, the next once the answer before it has
// arrived whole; the answers in order, fewer when the connection ended or an answer was cut.
std::vector<RawReply> exchange_each(int port, const std::vector<std::string>& requests,
                                    const char* source = "127.0.0.1");

// A TCP connection from `source` to 127.0.0.1:`port` that sends `bytes` and then nothing; -1
// when it cannot connect. The caller closes it.
int held_connection(int port, const char* source, std::string_view bytes = {});

// True once the service has closed the held connection (it reads end of file or a reset).
bool closed_by_peer(int fd);

// How many TCP connections from `source` the service at 127.0.0.1:`port` holds open now, accepted
// or still in its backlog (/proc/net/tcp).
int connections_from(int port, const char* source);

// The service's resident memory now and at its peak, in bytes (/proc/PID/status).
std::uint64_t resident_bytes(int pid);
std::uint64_t peak_resident_bytes(int pid);

}  // namespace quillmere::test
