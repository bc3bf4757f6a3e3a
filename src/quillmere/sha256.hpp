// SHA-256 fed in pieces, so that large files are hashed without holding them in memory (OpenSSL,
// which uses the CPU's SHA instructions). Shared by the launcher, the service and the release tool.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "quillmere/owned.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace quillmere {

class Sha256 {
 public:
  Sha256();
  // False when the digest could not be set up, or a step since failed.
  bool ok() const { return ok_; }
  // False when the digest could not be set up or fed; finish() then yields nothing useful.
  bool update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far; false when any step failed.
  bool finish(std::array<std::uint8_t, 32>& digest);

 private:
  static void free_context(EVP_MD_CTX* context);
  Owned<EVP_MD_CTX, &Sha256::free_context> context_;
  bool ok_ = false;
};

}  // namespace quillmere
