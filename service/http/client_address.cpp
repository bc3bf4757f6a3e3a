/*
 * Works out which address a request counts against, by turning address text into 16 bytes,
 * matching those against the trusted ranges and writing the result back in one canonical spelling.
 * IPv4 is held in its mapped form, so one comparison serves both families. Both public lookups
 * rely on the same walk over the forwarded entries; they differ when it meets no untrusted one,
 * where client_address() settles for a trusted hop or the peer and forwarded_client() returns
 * nothing. No state is kept between calls.
 */
#include "http/client_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace service {

namespace {

using Bytes = std::array<std::uint8_t, 16>;

bool is_mapped_v4(const Bytes& bytes) {
  return std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
         bytes[10] == 0xff && bytes[11] == 0xff;
}

// inet_pton wants a NUL-terminated string; addresses are short, so a fixed buffer will do.
std::optional<Bytes> parse_bare(std::string_view text) {
  char buffer[INET6_ADDRSTRLEN + 1];
  // Text that would fill the buffer is refused, which leaves room for the terminator.
  if (text.empty() || text.size() >= sizeof buffer) return std::nullopt;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = '\0';
  Bytes bytes{};
  in_addr v4{};
  if (::inet_pton(AF_INET, buffer, &v4) == 1) {
    bytes[10] = 0xff;
    bytes[11] = 0xff;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&v4.s_addr), 4, bytes.begin() + 12);
    return bytes;
  }
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  if (::inet_pton(AF_INET6, buffer, bytes.data()) == 1) return bytes;
  return std::nullopt;
}

bool port_ok(std::string_view digits) {
  unsigned port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // from_chars stops at the first character that is no digit without reporting an error, so the
  // end is compared as well: "80x" reads as 80 and is refused.
  return !digits.empty() && error == std::errc() && end == digits.data() + digits.size() &&
         port <= 65535;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string canonical(const Bytes& bytes) {
  char buffer[INET6_ADDRSTRLEN];
  if (is_mapped_v4(bytes)) {
    ::inet_ntop(AF_INET, bytes.data() + 12, buffer, sizeof buffer);
  } else {
    ::inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer);
  }
  return buffer;
}

bool trusted_address(const Bytes& address, std::span<const Network> trusted) {
  return std::any_of(trusted.begin(), trusted.end(),
                     [&](const Network& network) { return network.contains(address); });
}

}  // namespace

std::optional<Bytes> parse_address(std::string_view text) {
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(close + 1);
    // After the bracket comes either nothing or a colon and a valid port; "[::1]5678" is refused.
    if (!rest.empty() && !(rest.starts_with(':') && port_ok(rest.substr(1)))) return std::nullopt;
    const std::string_view inside = text.substr(1, close - 1);
    if (inside.find(':') == std::string_view::npos) return std::nullopt;  // no "[1.2.3.4]"
    return parse_bare(inside);
  }
  // One colon: IPv4 with a port. More: a bare IPv6 address.
  if (const std::size_t colon = text.find(':');
      colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    if (!port_ok(text.substr(colon + 1))) return std::nullopt;
    return parse_bare(text.substr(0, colon));
  }
  return parse_bare(text);
}

std::optional<Network> Network::parse(std::string_view cidr) {
  const std::size_t slash = cidr.find('/');
  const std::string_view text = cidr.substr(0, slash);
  if (text.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  const auto bytes = parse_bare(text);
  if (!bytes) return std::nullopt;
  const bool v4 = text.find(':') == std::string_view::npos;
  const unsigned width = v4 ? 32 : 128;
  unsigned prefix = width;
  if (slash != std::string_view::npos) {
    const std::string_view digits = cidr.substr(slash + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        prefix > width) {
      return std::nullopt;
    }
  }
  Network network;
  network.base_ = *bytes;
  // Moves an IPv4 prefix past the 96 bits of the mapped form, so /8 becomes 104; an IPv6 prefix
  // stays as it is.
  network.prefix_ = prefix + (128 - width);
  for (unsigned bit = network.prefix_; bit < 128; ++bit) {
    if (network.base_[bit / 8] & (0x80u >> (bit % 8))) return std::nullopt;
  }
  return network;
}

bool Network::contains(const Bytes& address) const {
  const unsigned whole = prefix_ / 8;
  if (!std::equal(base_.begin(), base_.begin() + whole, address.begin())) return false;
  const unsigned rest = prefix_ % 8;
  // A prefix on a byte boundary is settled by the whole bytes. Returning here also keeps a prefix
  // of 128 from reading base_[16].
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff00u >> rest);
  return (base_[whole] & mask) == (address[whole] & mask);
}

namespace {

// Walks the entries from the right, each appended by the hop before it: the first one not itself
// trusted, or the last trusted one when a malformed entry or the start ends the walk. None when
// there is no well-formed entry at all.
std::optional<Bytes> walk(std::string_view forwarded_for, std::span<const Network> trusted) {
  std::optional<Bytes> client;
  std::string_view rest = forwarded_for;
  while (!rest.empty()) {
    const std::size_t comma = rest.rfind(',');
    const std::string_view entry =
        trim(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
    // rest is shortened before the entry is judged, so that skipping an empty one still moves the
    // walk on.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
    if (entry.empty()) continue;  // "a, , b": an empty list element carries nothing
    const auto bytes = parse_address(entry);
    if (!bytes) break;
    // Stored before the trust test, so the last trusted hop is still there if the next entry is
    // malformed.
    client = *bytes;
    if (!trusted_address(*client, trusted)) break;
  }
  return client;
}

}  // namespace

std::string client_address(std::string_view peer, std::string_view forwarded_for,
                           std::span<const Network> trusted) {
  const auto peer_bytes = parse_address(peer);
  // A peer that does not parse cannot be matched against the ranges, so its text is returned
  // unchanged and the header is ignored.
  if (!peer_bytes) return std::string(peer);
  if (!trusted_address(*peer_bytes, trusted)) return canonical(*peer_bytes);
  return canonical(walk(forwarded_for, trusted).value_or(*peer_bytes));
}

std::optional<std::string> forwarded_client(std::string_view forwarded_for,
                                            std::span<const Network> trusted) {
  const auto client = walk(forwarded_for, trusted);
  // The walk can also end on a trusted hop, which is a proxy and not a client, so its result is
  // tested once more.
  if (!client || trusted_address(*client, trusted)) return std::nullopt;
  return canonical(*client);
}

}  // namespace service
