// Password hashes for the player store, as self-describing text: each stored hash names its
// algorithm and parameters, so the work factor can be raised without a migration.
//   $argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>     new hashes (libargon2's encoding, base64)
//   $pbkdf2-sha256$i=<iterations>$<salt>$<hash>      earlier records (salt and hash in hex)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// The parameters of new hashes: 19 MiB of memory, 2 passes, 1 lane.
inline constexpr std::uint32_t ARGON2_MEMORY_KIB = 19 * 1024;
inline constexpr std::uint32_t ARGON2_PASSES = 2;
inline constexpr std::uint32_t ARGON2_LANES = 1;

// A fresh salt and the Argon2id hash; none when the system's random source or the hash fails.
std::optional<std::string> hash_password(std::string_view password);

// Derives again with the stored algorithm, salt and parameters and compares in constant time.
// A stored text of no known shape matches nothing.
bool password_matches(std::string_view password, std::string_view stored);

// True for every stored hash that is not Argon2id with today's parameters: it is replaced at the
// player's next successful sign-in.
bool needs_rehash(std::string_view stored);

// Costs what checking a current hash costs, for names that do not exist, so that timing tells
// nothing.
void spend_a_check(std::string_view password);

}  // namespace service
