/*
 * Turns passwords into PBKDF2 hashes and checks them against stored ones. Hashing, checking and
 * the dummy check all go through derive, so they share one digest, output length and iteration
 * limit. No state is kept between calls.
 */
#include "password.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace service {

namespace {

constexpr std::size_t SALT_BYTES = 16;
constexpr std::size_t HASH_BYTES = 32;

std::optional<std::vector<std::uint8_t>> derive(std::string_view password,
                                                const std::vector<std::uint8_t>& salt,
                                                std::uint32_t iterations) {
  std::vector<std::uint8_t> out(HASH_BYTES);
  // Refused before any work is done; the upper bound also keeps the cast to int below in range.
  if (iterations == 0 || iterations > 100'000'000) return std::nullopt;
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<PasswordHash> hash_password(std::string_view password) {
  PasswordHash result{
      .salt = std::vector<std::uint8_t>(SALT_BYTES), .iterations = PBKDF2_ITERATIONS, .hash = {}};
  if (RAND_bytes(result.salt.data(), static_cast<int>(result.salt.size())) != 1) {
    return std::nullopt;
  }
  auto hash = derive(password, result.salt, result.iterations);
  if (!hash) return std::nullopt;
  result.hash = std::move(*hash);
  return result;
}

bool password_matches(std::string_view password, const PasswordHash& stored) {
  const auto hash = derive(password, stored.salt, stored.iterations);
  // A failed derivation counts as no match. The sizes must agree first, because CRYPTO_memcmp
  // reads hash->size() bytes from both buffers.
  return hash && hash->size() == stored.hash.size() &&
         CRYPTO_memcmp(hash->data(), stored.hash.data(), hash->size()) == 0;
}

void spend_a_check(std::string_view password) {
  // The result is thrown away: only the time spent counts.
  static_cast<void>(derive(password, std::vector<std::uint8_t>(SALT_BYTES), PBKDF2_ITERATIONS));
}

}  // namespace service
