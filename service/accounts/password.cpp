#include "accounts/password.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "quillmere/hex.hpp"

namespace service {

namespace {

constexpr std::size_t SALT_BYTES = 16;
constexpr std::size_t HASH_BYTES = 32;
constexpr std::string_view PBKDF2_PREFIX = "$pbkdf2-sha256$i=";
// Beyond this an earlier record is taken as damaged rather than spending minutes on it.
constexpr std::uint32_t PBKDF2_MOST_ITERATIONS = 100'000'000;

// The start of every hash made with today's parameters.
std::string current_prefix() {
  return "$argon2id$v=19$m=" + std::to_string(ARGON2_MEMORY_KIB) +
         ",t=" + std::to_string(ARGON2_PASSES) + ",p=" + std::to_string(ARGON2_LANES) + "$";
}

std::optional<std::vector<std::uint8_t>> bytes_of(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.size() / 2);
  if (text.size() % 2 != 0 || !quillmere::from_hex(text, bytes)) return std::nullopt;
  return bytes;
}

bool pbkdf2_matches(std::string_view password, std::string_view stored) {
  // i=<iterations>$<salt hex>$<hash hex>
  std::string_view rest = stored.substr(PBKDF2_PREFIX.size());
  std::uint32_t iterations = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), iterations);
  if (error != std::errc() || iterations == 0 || iterations > PBKDF2_MOST_ITERATIONS) return false;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  if (!rest.starts_with('$')) return false;
  rest.remove_prefix(1);
  const std::size_t dollar = rest.find('$');
  if (dollar == std::string_view::npos) return false;
  const auto salt = bytes_of(rest.substr(0, dollar));
  const auto hash = bytes_of(rest.substr(dollar + 1));
  if (!salt || !hash || hash->empty() || hash->size() > 64) return false;
  std::vector<std::uint8_t> derived(hash->size());
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt->data(),
                        static_cast<int>(salt->size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(derived.size()), derived.data()) != 1) {
    return false;
  }
  return CRYPTO_memcmp(derived.data(), hash->data(), derived.size()) == 0;
}

}  // namespace

std::optional<std::string> hash_password(std::string_view password) {
  std::array<std::uint8_t, SALT_BYTES> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return std::nullopt;
  std::string encoded(argon2_encodedlen(ARGON2_PASSES, ARGON2_MEMORY_KIB, ARGON2_LANES, SALT_BYTES,
                                        HASH_BYTES, Argon2_id),
                      '\0');
  if (argon2id_hash_encoded(ARGON2_PASSES, ARGON2_MEMORY_KIB, ARGON2_LANES, password.data(),
                            password.size(), salt.data(), salt.size(), HASH_BYTES, encoded.data(),
                            encoded.size()) != ARGON2_OK) {
    return std::nullopt;
  }
  encoded.resize(encoded.find('\0'));
  return encoded;
}

bool password_matches(std::string_view password, std::string_view stored) {
  if (stored.starts_with("$argon2id$")) {
    const std::string encoded(stored);  // libargon2 wants a terminated string
    return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
  }
  if (stored.starts_with(PBKDF2_PREFIX)) return pbkdf2_matches(password, stored);
  return false;
}

bool needs_rehash(std::string_view stored) {
  static const std::string prefix = current_prefix();
  return !stored.starts_with(prefix);
}

void spend_a_check(std::string_view password) {
  // A hash of today's shape that no password matches: all-zero salt and hash.
  static const std::string nobody =
      current_prefix() + "AAAAAAAAAAAAAAAAAAAAAA$" + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  static_cast<void>(password_matches(password, nobody));
}

}  // namespace service
