/*
 * Creates random tickets, hashes them for storage and extracts them from an authorization value;
 * creating and extracting share TICKET_BYTES, so 32 bytes mean 64 digits in both.
 */
#include "tickets.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "quillmere/hex.hpp"

namespace service {

namespace {

constexpr std::size_t TICKET_BYTES = 32;

}  // namespace

std::optional<std::string> new_ticket() {
  std::array<std::uint8_t, TICKET_BYTES> bytes{};
  // RAND_bytes succeeds only with 1; otherwise the zeroed array must not become a ticket.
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

// The result is a view into `authorization` and must not outlive it. Scheme and digits are matched
// by exact case, so "bearer " or an "A" gives none.
std::optional<std::string_view> bearer_ticket(std::string_view authorization) {
  constexpr std::string_view scheme = "Bearer ";
  if (!authorization.starts_with(scheme)) return std::nullopt;
  const std::string_view ticket = authorization.substr(scheme.size());
  const bool shaped =
      ticket.size() == TICKET_BYTES * 2 && std::all_of(ticket.begin(), ticket.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      });
  return shaped ? std::optional(ticket) : std::nullopt;
}

}  // namespace service
