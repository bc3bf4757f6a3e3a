// Ed25519 signature checks (RFC 8032, through OpenSSL): one home for the launcher's feed
// verification and the release tool's checks of what it signed.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillmere {

// True when `signature` (64 bytes) is `public_key`'s signature of `message`.
bool ed25519_signature_holds(std::string_view message, std::span<const std::uint8_t> signature,
                             std::span<const std::uint8_t, 32> public_key);

}  // namespace quillmere
