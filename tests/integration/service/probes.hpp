// What the hostile tests look at besides answers: TCP connections held open with a few bytes or
// none, the connections the service holds, and its memory; and the failed sign-in that bursts
// of attempts send.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::test {

// A TCP connection from `source` to 127.0.0.1:`port` that sends `bytes` and then nothing; -1
// when it cannot connect. The caller closes it.
int held_connection(int port, const char* source, std::string_view bytes = {});

// True once the service has closed the held connection (it reads end of file or a reset).
bool closed_by_peer(int fd);

// How many TCP connections from `source` the service at 127.0.0.1:`port` holds open now, accepted
// or still in its backlog (/proc/net/tcp).
int connections_from(int port, const char* source);

// The whole HTTP request of a sign-in as `username` with a wrong password, for `exchange`.
std::string wrong_sign_in(std::string_view username);

// The service's resident memory now and at its peak, in bytes (/proc/PID/status).
std::uint64_t resident_bytes(int pid);
std::uint64_t peak_resident_bytes(int pid);

}  // namespace quillmere::test
