// Release payloads behind a valid signature, which no fuzzer could forge: each input is signed
// with a key made at start, wrapped the way the release tool wraps it, and verified. A feed that
// verifies holds exactly what the payload reader read, within the limits verify promises.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "constants.hpp"
#include "release/feed_json.hpp"
#include "release/signing_key.hpp"
#include "updates/feed.hpp"

namespace {
const release::SigningKey& signing_key() {
  static const release::SigningKey key = [] {
    auto made = release::SigningKey::generate();
    if (!made) std::abort();
    return std::move(*made);
  }();
  return key;
}

bool artifact_ok(const launcher::updates::Artifact& artifact) {
  const bool hex = std::all_of(artifact.sha256.begin(), artifact.sha256.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  return hex && artifact.sha256.size() == 64 && artifact.size >= 1 && artifact.size <= (1u << 27);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const auto signature = signing_key().sign(payload);
  if (!signature) std::abort();
  const auto text = release::envelope(payload, *signature);
  if (!text) return 0;  // not UTF-8: no feed can carry it

  // The envelope gives back the signed bytes unchanged.
  const auto envelope = launcher::updates::read_envelope(*text);
  if (!envelope || envelope->payload != payload || envelope->signature != *signature) std::abort();

  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  const auto verified = launcher::updates::verify(bytes, signing_key().public_key());
  const auto read = launcher::updates::read_release(payload);
  if (verified) {
    if (!read || !(*read == *verified)) std::abort();
    if (verified->platform != launcher::updates::PLATFORM || verified->revision == 0 ||
        verified->launcher_build == 0 || !artifact_ok(verified->game) ||
        !artifact_ok(verified->launcher))
      std::abort();
  } else if (read && read->platform == launcher::updates::PLATFORM && read->revision != 0 &&
             read->launcher_build != 0 && artifact_ok(read->game) && artifact_ok(read->launcher)) {
    std::abort();  // a release within every rule must verify
  }
  return 0;
}
