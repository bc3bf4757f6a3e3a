// The studio's Ed25519 feed-signing key: made, stored (PEM, PKCS#8, owner-only) and used to sign.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/owned.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace release {

class SigningKey {
 public:
  static std::expected<SigningKey, std::string> generate();
  // Reads a PEM private key file; anything but an Ed25519 key is refused. A key protected by a
  // passphrase needs `passphrase`; nothing is ever asked on a terminal.
  static std::expected<SigningKey, std::string> load(
      const std::filesystem::path& file,
      const std::optional<std::string>& passphrase = std::nullopt);

  // Writes the key to a new file with permission bits 0600; an existing file is never replaced.
  std::expected<void, std::string> save_new(const std::filesystem::path& file) const;
  std::array<std::uint8_t, 32> public_key() const;
  std::expected<std::vector<std::uint8_t>, std::string> sign(std::string_view message) const;

 private:
  static void free_key(EVP_PKEY* key);
  explicit SigningKey(EVP_PKEY* key) : key_(key) {}
  quillmere::Owned<EVP_PKEY, &SigningKey::free_key> key_;
};

// The passphrase in `file`: its first line, without the line end.
std::expected<std::string, std::string> read_passphrase(const std::filesystem::path& file);

// 64 hexadecimal digits (either case) to the raw key; nothing for any other text.
std::optional<std::array<std::uint8_t, 32>> parse_public_key(std::string_view hex);

}  // namespace release
