// The signed release feed: its records, their strict readers, verify() that turns feed bytes into
// a trusted Release, and fetch() that downloads the feed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "messages.hpp"

namespace launcher {
class Sender;
}

namespace launcher::updates {

class Connection;

// One file of a release, named by its SHA-256.
struct Artifact {
  std::string sha256;  // 64 hexadecimal digits, as the feed gives them
  std::uint64_t size = 0;
  bool operator==(const Artifact&) const = default;

  // Makes the artifact present and intact at root/sha256: returns at once when it already is,
  // else downloads it with `label` progress, checks length and digest and writes it atomically.
  static std::expected<std::filesystem::path, Message> install(const Artifact& artifact,
                                                               const std::filesystem::path& root,
                                                               Connection& agent,
                                                               std::string_view ticket,
                                                               Sender& sender, Message label);
  // True when the file exists, has exactly `size` bytes and hashes to `sha256` (as lower-case
  // text).
  static bool intact(const Artifact& artifact, const std::filesystem::path& path);
};

struct Release {
  std::string version;
  std::string platform;
  std::uint64_t revision = 0;
  std::uint64_t launcher_build = 0;
  Artifact game;
  Artifact launcher;
  bool operator==(const Release&) const = default;
};

struct Envelope {
  std::string payload;                  // the Release JSON text, unescaped
  std::vector<std::uint8_t> signature;  // Ed25519 over the payload bytes
  bool operator==(const Envelope&) const = default;
};

// The strict readers: object or array form, every key required, repeated keys refused, unknown
// keys skipped, integers only as plain JSON integers 0..2^64-1, only whitespace after the value.
// The error text is for developers only.
std::expected<Envelope, std::string> read_envelope(std::string_view json);
std::expected<Release, std::string> read_release(std::string_view json);
std::expected<Artifact, std::string> read_artifact(std::string_view json);

// Signature first (RELEASE_KEY), then the payload and its content checks.
// Every failure is message::RELEASE_VERIFICATION_FAILED.
std::expected<Release, Message> verify(std::span<const std::uint8_t> bytes);
// The same against another public key (the release tool checks feeds of any key).
std::expected<Release, Message> verify(std::span<const std::uint8_t> bytes,
                                       std::span<const std::uint8_t, 32> public_key);

// GET origin/releases/<name> with the ticket as bearer credential; at most 8192 bytes.
std::expected<std::vector<std::uint8_t>, Message> fetch(Connection& agent, std::string_view ticket,
                                                        std::string_view name);

}  // namespace launcher::updates
