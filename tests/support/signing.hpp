// Signed release feeds for tests: sign a payload with an Ed25519 private key file and wrap it in
// an envelope, the way the studio's release tool does. Failures throw std::runtime_error (tests
// only).
//
//   using namespace quillmere::test;
//   Release release = sample_release();          // a valid Release, revision 1
//   release.revision = 7;
//   std::string feed = signed_feed(release);     // signed with the build's development key
//   // feed verifies with launcher::updates::verify() when the build uses that key;
//   // dev_key_is_release_key() tells whether it does (else GTEST_SKIP).
//
// Lower-level pieces, for feeds with hand-made payloads:
//   std::string payload = release_json(release);                 // compact Release JSON
//   std::vector<std::uint8_t> signature = sign(payload);        // 64 bytes
//   std::string feed = envelope(payload, signature);             //
//   {"payload":"...","signature":[...]}
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updates/feed.hpp"

namespace quillmere::test {

// The build tree's development signing key (PEM, PKCS#8), <build>/dev-credentials/release.key.
std::filesystem::path dev_release_key();

// The raw 32-byte Ed25519 public key of a private key file.
std::array<std::uint8_t, 32> public_key(const std::filesystem::path& key_file = dev_release_key());

// True when the development key is one compiled into the launcher (RELEASE_KEYS); false when
// the build was given a production key, so that feeds signed here cannot verify.
bool dev_key_is_release_key();

// The 64-byte Ed25519 signature of `payload`.
std::vector<std::uint8_t> sign(std::string_view payload,
                               const std::filesystem::path& key_file = dev_release_key());

// The envelope JSON: {"payload":<payload as a JSON string>,"signature":[<64 integers>]}.
std::string envelope(std::string_view payload, std::span<const std::uint8_t> signature);

// The compact Release JSON, keys in the order version, platform, revision, launcher_build, game,
// launcher; artifacts as {"sha256":...,"size":...}.
std::string release_json(const launcher::updates::Release& release);

// envelope(release_json(release), sign(...)).
std::string signed_feed(const launcher::updates::Release& release,
                        const std::filesystem::path& key_file = dev_release_key());

// A Release that passes every content check: version "1.0.0", platform "macos-arm64", revision
// 1, launcher build 1, two artifacts of 100 bytes with lower-case digests.
launcher::updates::Release sample_release();

// Bytes of a text, for the functions that take bytes.
std::span<const std::uint8_t> bytes(std::string_view text);

}  // namespace quillmere::test
