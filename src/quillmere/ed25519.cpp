#include "quillmere/ed25519.hpp"

#include <openssl/evp.h>

#include "quillmere/owned.hpp"

namespace quillmere {

bool ed25519_signature_holds(std::string_view message, std::span<const std::uint8_t> signature,
                             std::span<const std::uint8_t, 32> public_key) {
  if (signature.size() != 64) return false;
  const Owned<EVP_PKEY, &EVP_PKEY_free> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  const Owned<EVP_MD_CTX, &EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  // Ed25519 is a one-shot scheme: no digest is named and the whole message goes in at once.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace quillmere
