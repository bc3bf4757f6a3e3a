#include "probes.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iomanip>
#include <sstream>

#include "support/loopback.hpp"

namespace quillmere::test {

namespace {

std::uint64_t status_field(int pid, std::string_view name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name)) return std::stoull(line.substr(name.size())) * 1024;
  }
  return 0;
}

}  // namespace

int held_connection(int port, const char* source, std::string_view bytes) {
  const int fd = connect_from(port, source, 10);
  if (fd >= 0 && !bytes.empty() && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool closed_by_peer(int fd) {
  pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
  if (::poll(&ready, 1, 0) <= 0) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

int connections_from(int port, const char* source) {
  in_addr address{};
  if (::inet_pton(AF_INET, source, &address) != 1) return 0;
  in_addr service{};
  ::inet_pton(AF_INET, "127.0.0.1", &service);
  // Addresses appear as the hexadecimal of the 32-bit value in memory, then ":" and the port.
  const auto hex = [](std::uint32_t value, int digits) {
    std::ostringstream text;
    text << std::uppercase << std::hex << std::setw(digits) << std::setfill('0') << value;
    return text.str();
  };
  const std::string local = hex(service.s_addr, 8) + ":" + hex(static_cast<std::uint32_t>(port), 4);
  const std::string remote = hex(address.s_addr, 8) + ":";
  constexpr std::string_view ESTABLISHED = "01";
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state;
    fields >> slot >> from >> to >> state;
    count += from == local && to.starts_with(remote) && state == ESTABLISHED;
  }
  return count;
}

std::string wrong_sign_in(std::string_view username) {
  const std::string body =
      R"({"username":")" + std::string(username) + R"(","password":"wrong password"})";
  return "POST /session HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::uint64_t resident_bytes(int pid) {
  return status_field(pid, "VmRSS:");
}
std::uint64_t peak_resident_bytes(int pid) {
  return status_field(pid, "VmHWM:");
}

}  // namespace quillmere::test
