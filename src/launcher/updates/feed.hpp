// The signed release feed: its envelope, the strict readers of the feed's records (Release and
// Artifact, in records.hpp), verify() that turns feed bytes into a trusted Release, and fetch()
// that downloads the feed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "messages.hpp"
#include "records.hpp"

namespace launcher::updates {

class Connection;

struct Envelope {
  std::string payload;                  // the Release JSON text, unescaped
  std::vector<std::uint8_t> signature;  // Ed25519 over the payload bytes
  bool operator==(const Envelope&) const = default;
};

// The strict readers: object or array form, every key required but the Release's "expires",
// repeated keys refused, unknown keys skipped, integers only as plain JSON integers 0..2^64-1, only
// whitespace after the value. The error text is for developers only.
std::expected<Envelope, std::string> read_envelope(std::string_view json);
std::expected<Release, std::string> read_release(std::string_view json);
std::expected<Artifact, std::string> read_artifact(std::string_view json);

// Signature first (one of RELEASE_KEYS), then the payload and its content checks.
// Every failure is message::RELEASE_VERIFICATION_FAILED.
std::expected<Release, Message> verify(std::span<const std::uint8_t> bytes);
// The same against a list of keys: genuine when one of them verifies it.
std::expected<Release, Message> verify(std::span<const std::uint8_t> bytes,
                                       std::span<const std::array<std::uint8_t, 32>> public_keys);
// The same against another public key (the release tool checks feeds of any key).
std::expected<Release, Message> verify(std::span<const std::uint8_t> bytes,
                                       std::span<const std::uint8_t, 32> public_key);
// The same for the feed of another platform than this build's PLATFORM.
std::expected<Release, Message> verify(std::span<const std::uint8_t> bytes,
                                       std::span<const std::uint8_t, 32> public_key,
                                       std::string_view platform);
// The same checks, telling which one failed in a line of its own for the release tool (a player
// only ever sees message::RELEASE_VERIFICATION_FAILED).
std::expected<Release, std::string> verify_explained(std::span<const std::uint8_t> bytes,
                                                     std::span<const std::uint8_t, 32> public_key,
                                                     std::string_view platform);

// True when the release carries an expiry and `now` (UTC seconds) has reached it. Only a feed just
// fetched is judged: stored copies were judged when they arrived, and a clock set back or forward
// must never make installed releases unreadable.
bool expired(const Release& release, std::uint64_t now);

// UTC seconds now, from the system clock.
std::uint64_t utc_now();

// The name of a platform's feed on the service: "<platform>.json".
std::string feed_name(std::string_view platform);

// GET origin/releases/<name> with the ticket as bearer credential; at most 8192 bytes.
std::expected<std::vector<std::uint8_t>, Message> fetch(Connection& connection,
                                                        std::string_view ticket,
                                                        std::string_view name);

}  // namespace launcher::updates
