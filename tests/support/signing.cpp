// Test feeds signed and written by the release tool's own code (release_signing), so that tests
// read feeds in the very form the studio publishes; its failures become std::runtime_error here.
#include "support/signing.hpp"

#include <algorithm>
#include <expected>
#include <stdexcept>
#include <utility>

#include "constants.hpp"
#include "release/feed_json.hpp"
#include "release/signing_key.hpp"

namespace quillmere::test {
namespace {

// Takes the result by value, so that its content can be moved out instead of copied; on failure
// the error string becomes the exception's what() text.
template <typename T>
T or_throw(std::expected<T, std::string> result) {
  if (!result) throw std::runtime_error(result.error());
  return std::move(*result);
}

// Loads the file anew on each call and keeps nothing, so one test can sign with several keys.
release::SigningKey load_key(const std::filesystem::path& key_file) {
  return or_throw(release::SigningKey::load(key_file));
}

}  // namespace

std::filesystem::path dev_release_key() {
  return QUILLMERE_TEST_DEV_RELEASE_KEY;
}

std::array<std::uint8_t, 32> public_key(const std::filesystem::path& key_file) {
  return load_key(key_file).public_key();
}

// A missing key file, or an error while looking for it, answers false; a file that is there but
// does not load still throws.
bool dev_key_is_release_key() {
  std::error_code error;
  if (!std::filesystem::exists(dev_release_key(), error)) return false;
  const auto raw = public_key();
  // One match among the compiled-in keys is enough, and the lengths must agree as well as the
  // bytes.
  return std::ranges::any_of(launcher::updates::RELEASE_KEYS, [&](const auto& key) {
    return std::equal(raw.begin(), raw.end(), key.begin(), key.end());
  });
}

std::vector<std::uint8_t> sign(std::string_view payload, const std::filesystem::path& key_file) {
  return or_throw(load_key(key_file).sign(payload));
}

std::string envelope(std::string_view payload, std::span<const std::uint8_t> signature) {
  return or_throw(release::envelope(payload, signature));
}

std::string release_json(const launcher::updates::Release& release) {
  return or_throw(release::release_payload(release));
}

std::string signed_feed(const launcher::updates::Release& release,
                        const std::filesystem::path& key_file) {
  // The payload is built once and the same string is signed and wrapped, because the signature
  // holds only for those exact bytes.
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
      .content = std::nullopt,
  };
}

// A view, not a copy: the text must outlive the span, so do not keep the result of a temporary
// string.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace quillmere::test
