// Preloaded into a client program (LD_PRELOAD) that has no option for it: every IPv4 socket it
// connects is first bound to the address in QUILLMERE_TEST_SOURCE_ADDRESS, so that a tool such
// as slowhttptest attacks from 127.0.0.2 while the probe signs in from 127.0.0.1.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static const Connect real_connect = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
  const char* source = std::getenv("QUILLMERE_TEST_SOURCE_ADDRESS");
  if (source && address && address->sa_family == AF_INET) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // A socket that is bound already keeps its address: bind() fails and nothing changes.
    if (inet_pton(AF_INET, source, &local.sin_addr) == 1) {
      static_cast<void>(bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local));
    }
  }
  return real_connect(fd, address, length);
}
