// The texts of a signed release feed: the compact Release payload that is signed, and the
// envelope that carries it with its signature, exactly as the launcher reads them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "updates/feed.hpp"

namespace release {

// The compact Release JSON, keys in the order version, platform, revision, launcher_build, game,
// launcher, then expires when the release has one; artifacts as {"sha256":...,"size":...}. Fails
// only when a text field is not UTF-8.
std::expected<std::string, std::string> release_payload(const launcher::updates::Release& release);

// {"payload":<payload as a JSON string>,"signature":[<one integer per byte>]}. The signature is
// written as given, whatever its length. Fails only when the payload is not UTF-8.
std::expected<std::string, std::string> envelope(std::string_view payload,
                                                 std::span<const std::uint8_t> signature);

}  // namespace release
