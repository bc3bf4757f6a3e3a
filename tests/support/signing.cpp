// Test feeds signed with OpenSSL's Ed25519, in the envelope format the launcher reads.
#include "support/signing.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "constants.hpp"

namespace quillmere::test {
namespace {

struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeContext {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::unique_ptr<EVP_PKEY, FreeKey> load_key(const std::filesystem::path& key_file) {
  const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(key_file.c_str(), "rb"));
  if (!file) throw std::runtime_error("cannot open key file " + key_file.string());
  std::unique_ptr<EVP_PKEY, FreeKey> key(
      PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    throw std::runtime_error("not an Ed25519 private key: " + key_file.string());
  }
  return key;
}

nlohmann::ordered_json artifact_json(const launcher::updates::Artifact& artifact) {
  return {{"sha256", artifact.sha256}, {"size", artifact.size}};
}

}  // namespace

std::filesystem::path dev_release_key() {
  return QUILLMERE_TEST_DEV_RELEASE_KEY;
}

std::array<std::uint8_t, 32> public_key(const std::filesystem::path& key_file) {
  const auto key = load_key(key_file);
  std::array<std::uint8_t, 32> raw{};
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length) != 1 || length != raw.size()) {
    throw std::runtime_error("cannot read the public key of " + key_file.string());
  }
  return raw;
}

bool dev_key_is_release_key() {
  std::error_code error;
  if (!std::filesystem::exists(dev_release_key(), error)) return false;
  const auto raw = public_key();
  return std::equal(raw.begin(), raw.end(), launcher::updates::RELEASE_KEY.begin());
}

std::vector<std::uint8_t> sign(std::string_view payload, const std::filesystem::path& key_file) {
  const auto key = load_key(key_file);
  const std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
  std::vector<std::uint8_t> signature(64);
  std::size_t length = signature.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) != 1 ||
      length != 64) {
    throw std::runtime_error("signing failed");
  }
  return signature;
}

std::string envelope(std::string_view payload, std::span<const std::uint8_t> signature) {
  nlohmann::ordered_json document;
  document["payload"] = std::string(payload);
  document["signature"] = std::vector<std::uint8_t>(signature.begin(), signature.end());
  return document.dump();
}

std::string release_json(const launcher::updates::Release& release) {
  nlohmann::ordered_json document;
  document["version"] = release.version;
  document["platform"] = release.platform;
  document["revision"] = release.revision;
  document["launcher_build"] = release.launcher_build;
  document["game"] = artifact_json(release.game);
  document["launcher"] = artifact_json(release.launcher);
  return document.dump();
}

std::string signed_feed(const launcher::updates::Release& release,
                        const std::filesystem::path& key_file) {
  const std::string payload = release_json(release);
  return envelope(payload, sign(payload, key_file));
}

launcher::updates::Release sample_release() {
  return {
      .version = "1.0.0",
      .platform = std::string(launcher::updates::PLATFORM),
      .revision = 1,
      .launcher_build = 1,
      .game = {.sha256 = std::string(64, 'a'), .size = 100},
      .launcher = {.sha256 = std::string(64, 'b'), .size = 100},
  };
}

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace quillmere::test
