#include "accounts/tickets.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <span>

#include "quillmere/credentials.hpp"
#include "quillmere/hex.hpp"

namespace service {

namespace {

// Two digits a byte: a new ticket always has the shape that bearer_ticket accepts.
constexpr std::size_t TICKET_BYTES = quillmere::HEX_64 / 2;

}  // namespace

std::optional<std::string> new_ticket() {
  std::array<std::uint8_t, TICKET_BYTES> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  return quillmere::hex(bytes);
}

std::string ticket_digest(std::string_view ticket) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(ticket.data(), ticket.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
      1) {
    return {};
  }
  return quillmere::hex(std::span(digest.data(), length));
}

std::optional<std::string_view> bearer_ticket(std::string_view authorization) {
  constexpr std::string_view scheme = "Bearer ";
  if (!authorization.starts_with(scheme)) return std::nullopt;
  const std::string_view ticket = authorization.substr(scheme.size());
  // The launcher's rule for a ticket's shape. Tickets are issued in lower case and kept by
  // digest, so one in upper case passes here and then matches no stored ticket.
  return quillmere::ticket_ok(ticket) ? std::optional(ticket) : std::nullopt;
}

}  // namespace service
