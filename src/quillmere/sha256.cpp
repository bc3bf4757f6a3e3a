/*
 * Feeds one OpenSSL digest context and carries its success in ok_. Setup, update and finish chain
 * on that flag, so after a first failure OpenSSL is not called again and a null context is never
 * used.
 */
#include "quillmere/sha256.hpp"

#include <openssl/evp.h>

namespace quillmere {

void Sha256::free_context(EVP_MD_CTX* context) {
  EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  ok_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
}

bool Sha256::update(std::span<const std::uint8_t> bytes) {
  ok_ = ok_ && EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1;
  return ok_;
}

bool Sha256::finish(std::array<std::uint8_t, 32>& digest) {
  unsigned int length = 0;
  ok_ = ok_ && EVP_DigestFinal_ex(context_.get(), digest.data(), &length) == 1 &&
        length == digest.size();
  return ok_;
}

}  // namespace quillmere
