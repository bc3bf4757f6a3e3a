// Hexadecimal text: rendering bytes as lower-case digits, and the check of a fixed-length digit
// string (tickets, digests, keys). Shared by the launcher, the service and the release tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillmere {

// Two lower-case hexadecimal digits per byte, zero-padded, in byte order.
std::string hex(std::span<const std::uint8_t> bytes);

// True when `text` is exactly `digits` hexadecimal digits, either case.
bool hex_digits(std::string_view text, std::size_t digits);

// Fills `bytes` from text of exactly two hexadecimal digits (either case) per byte; false, with
// `bytes` unspecified, for any other text.
bool from_hex(std::string_view text, std::span<std::uint8_t> bytes);

// The length of a SHA-256 digest or a session ticket as text.
inline constexpr std::size_t HEX_64 = 64;

}  // namespace quillmere
