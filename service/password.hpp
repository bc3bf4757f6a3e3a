// Password hashing for the player store: PBKDF2-HMAC-SHA256 with a random salt per player.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace service {

struct PasswordHash {
  std::vector<std::uint8_t> salt;
  std::uint32_t iterations = 0;
  std::vector<std::uint8_t> hash;
};

// Work factor of new hashes. Stored with each hash, so it can be raised without a migration.
inline constexpr std::uint32_t PBKDF2_ITERATIONS = 210000;

// A fresh salt and the derived hash; none when the system's random source fails.
std::optional<PasswordHash> hash_password(std::string_view password);

// Derives again with the stored salt and work factor and compares in constant time.
bool password_matches(std::string_view password, const PasswordHash& stored);

// Costs what a real check costs, for names that do not exist, so that timing tells nothing.
void spend_a_check(std::string_view password);

}  // namespace service
