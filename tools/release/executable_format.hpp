// The executable format each platform runs, told from a file's first bytes, so that a release
// never carries a game or launcher its players' systems cannot start (a Linux build in a macOS
// feed, say).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace release {

// How much of a file's start `executable_format_problem` looks at: a header and, for a universal
// Mach-O file, its table of architectures.
inline constexpr std::size_t EXECUTABLE_HEAD_BYTES = 4096;

// What the file starting with `head` is, as a person would name it ("ELF x86-64 executable",
// "Mach-O arm64 executable", "no executable").
std::string executable_kind(std::span<const std::uint8_t> head);

// Why the file starting with `head` cannot run on `platform`, or nothing when it can. The reason
// reads after the file's name ("is an ELF x86-64 executable, not a Mach-O arm64 executable as
// macos-arm64 runs"). What runs where:
//   macos-arm64    Mach-O arm64 executable, or a universal Mach-O file with an arm64 part
//   linux-x86_64   ELF 64-bit little-endian executable for x86-64
//   linux-arm64    ELF 64-bit little-endian executable for AArch64
// Any other platform has no known format, and every file is refused for it.
std::optional<std::string> executable_format_problem(std::span<const std::uint8_t> head,
                                                     std::string_view platform);

}  // namespace release
