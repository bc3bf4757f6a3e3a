// The client address that per-address limits count against. Behind a proxy every connection
// comes from the proxy, so an instance takes the address the proxy reports in X-Forwarded-For,
// but only from a peer in a range the operator named as trusted, or from any peer of a Unix
// socket that only the proxies can open: from anyone else the header is the client's own say-so
// and is ignored.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace service {

// One address range. IPv4 addresses are held as IPv4-mapped IPv6 ones, so "10.0.0.0/8" also
// covers a peer seen as "::ffff:10.1.2.3".
class Network {
 public:
  // "ADDRESS/PREFIX" or a lone address (a range of one); IPv6 as usual text, without brackets.
  // Host bits set below the prefix are refused: "10.1.0.0/8" is more likely a typing error than
  // a deliberate choice.
  static std::optional<Network> parse(std::string_view cidr);
  bool contains(const std::array<std::uint8_t, 16>& address) const;

 private:
  std::array<std::uint8_t, 16> base_{};
  unsigned prefix_ = 0;  // of the 128 bits
};

// A textual address as 16 bytes (IPv4 mapped), or none. Accepts the forms proxies write into
// X-Forwarded-For: "1.2.3.4", "1.2.3.4:5678", "::1", "[::1]" and "[::1]:5678".
std::optional<std::array<std::uint8_t, 16>> parse_address(std::string_view text);

// The address to count a request against. `peer` is the TCP peer; `forwarded_for` every
// X-Forwarded-For value of the request joined by commas, in order. Unless the peer is trusted
// that is the peer. Otherwise the entries are walked from the right, each appended by the hop
// before it: the first one not itself trusted is the client. A malformed entry ends the walk at
// the last trusted hop, so a mangled header never lets a client choose its address; a chain of
// trusted hops only gives its leftmost one. The result is in canonical text (IPv4 dotted, so one
// client never counts under two spellings).
std::string client_address(std::string_view peer, std::string_view forwarded_for,
                           std::span<const Network> trusted);

// The client of a request that came from a peer known to be a proxy without an address of its
// own (a Unix socket only the proxies can open): the entry the walk above stops at. None when
// the header names nobody (missing, empty, malformed at its right end, or trusted hops only):
// the proxy adds the header to every request it forwards, so a request without it is not one a
// player sent, and it is counted under no address at all rather than under one that all such
// requests would share.
std::optional<std::string> forwarded_client(std::string_view forwarded_for,
                                            std::span<const Network> trusted);

}  // namespace service
