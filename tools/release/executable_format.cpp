/*
 * Tells what kind of program a file is from its first bytes. One function reads the ELF, Mach-O or
 * universal header into a small identity, checking the length before it reads any field; the two
 * public functions put that identity into words or compare it with what a platform runs. Numbers
 * are assembled byte by byte, so the result does not depend on the byte order of the machine
 * running the tool. No state is kept between calls.
 */
#include "executable_format.hpp"

#include <array>

namespace release {
namespace {

// The fields read, at their offsets in the ELF and Mach-O headers.
constexpr std::uint16_t ELF_EXECUTABLE = 2;             // ET_EXEC
constexpr std::uint16_t ELF_SHARED = 3;                 // ET_DYN: position-independent executables
constexpr std::uint16_t ELF_X86_64 = 62;                // EM_X86_64
constexpr std::uint16_t ELF_AARCH64 = 183;              // EM_AARCH64
constexpr std::uint32_t MACH_O_64 = 0xfeedfacf;         // MH_MAGIC_64, read little-endian
constexpr std::uint32_t MACH_O_EXECUTE = 2;             // MH_EXECUTE
constexpr std::uint32_t MACH_O_UNIVERSAL = 0xcafebabe;  // FAT_MAGIC, read big-endian
constexpr std::uint32_t MACH_O_UNIVERSAL_64 = 0xcafebabf;  // FAT_MAGIC_64
constexpr std::uint32_t CPU_ARM64 = 0x0100000c;
constexpr std::uint32_t CPU_X86_64 = 0x01000007;
// More parts than any universal file has; also keeps a Java class file (same magic) from
// reading as one.
constexpr std::uint32_t UNIVERSAL_PARTS_LIMIT = 32;

enum class Format { None, Elf64, MachO, Universal };

// The defaults describe a file that was not recognised. For a universal file `machine` stays 0, as
// it holds several parts, and only `universal_arm64` tells about them.
struct Identity {
  Format format = Format::None;
  std::uint32_t machine = 0;  // ELF e_machine or Mach-O cputype
  bool executable = false;    // an executable rather than a library, object file or core dump
  bool universal_arm64 = false;
};

// Starts at the last byte, the most significant: 3e 00 gives 0x003e, or 62, which is ELF_X86_64.
// The caller must have checked that `at + size` lies within `b`, and `size` may be at most 4.
std::uint32_t little(std::span<const std::uint8_t> b, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | b[at + i];
  return value;
}

std::uint32_t big(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | b[at + i];
  return value;
}

// Returns Format::None for anything too short, unknown or inconsistent, so callers need no
// separate error path.
Identity identify(std::span<const std::uint8_t> head) {
  Identity id;
  constexpr std::array<std::uint8_t, 4> elf_magic{0x7f, 'E', 'L', 'F'};
  // 20 bytes reach just past the last field read here, the two-byte machine at offset 18.
  if (head.size() >= 20 && std::equal(elf_magic.begin(), elf_magic.end(), head.begin())) {
    // 64-bit (class 2), little-endian (data 1): the only ELF files our Linux platforms run.
    if (head[4] != 2 || head[5] != 1) return id;
    id.format = Format::Elf64;
    const auto type = little(head, 16, 2);
    id.executable = type == ELF_EXECUTABLE || type == ELF_SHARED;
    id.machine = little(head, 18, 2);
    return id;
  }
  // 16 bytes cover the file type at offset 12, the last field read in this branch.
  if (head.size() >= 16 && little(head, 0, 4) == MACH_O_64) {
    id.format = Format::MachO;
    id.machine = little(head, 4, 4);
    id.executable = little(head, 12, 4) == MACH_O_EXECUTE;
    return id;
  }
  if (head.size() >= 8 &&
      (big(head, 0) == MACH_O_UNIVERSAL || big(head, 0) == MACH_O_UNIVERSAL_64)) {
    // The size of one table entry, which differs between the two universal forms; both start with
    // the CPU type. With 2 parts of 20 bytes, the entries lie at 8 and 28 and the head must hold
    // 48 bytes.
    const std::size_t entry = big(head, 0) == MACH_O_UNIVERSAL ? 20 : 32;
    const std::uint32_t parts = big(head, 4);
    // The count is bounded before it is multiplied, so the product cannot overflow. The largest
    // table accepted takes 8 + 32 * 32 = 1032 bytes, well within EXECUTABLE_HEAD_BYTES.
    if (parts == 0 || parts > UNIVERSAL_PARTS_LIMIT || head.size() < 8 + parts * entry) return id;
    id.format = Format::Universal;
    id.executable = true;  // each part's own header lies further in; its kind is not read here
    for (std::uint32_t i = 0; i < parts; ++i) {
      if (big(head, 8 + i * entry) == CPU_ARM64) id.universal_arm64 = true;
    }
  }
  return id;
}

// ELF and Mach-O number their machines separately, so the format must be known before the number
// means anything. An unlisted machine is shown by its number.
std::string machine_name(const Identity& id) {
  if (id.format == Format::Elf64) {
    if (id.machine == ELF_X86_64) return "x86-64";
    if (id.machine == ELF_AARCH64) return "AArch64";
  } else {
    if (id.machine == CPU_X86_64) return "x86-64";
    if (id.machine == CPU_ARM64) return "arm64";
  }
  return "machine " + std::to_string(id.machine);
}

}  // namespace

std::string executable_kind(std::span<const std::uint8_t> head) {
  const Identity id = identify(head);
  switch (id.format) {
    case Format::None:
      return "no executable";
    case Format::Universal:
      return id.universal_arm64 ? "a universal Mach-O file with an arm64 part"
                                : "a universal Mach-O file without an arm64 part";
    case Format::Elf64:
    case Format::MachO:
      break;
  }
  // Only ELF and Mach-O files get here. The parts join into, say, "an ELF x86-64 executable" or "a
  // Mach-O arm64 file but no executable".
  const char* format = id.format == Format::Elf64 ? "an ELF " : "a Mach-O ";
  return format + machine_name(id) + (id.executable ? " executable" : " file but no executable");
}

// Sets both the wanted format's name and the verdict per platform, so a new platform needs both in
// its own branch. A platform without one is refused whatever the file holds.
std::optional<std::string> executable_format_problem(std::span<const std::uint8_t> head,
                                                     std::string_view platform) {
  const Identity id = identify(head);
  bool runs = false;
  std::string wanted;
  if (platform == "macos-arm64") {
    wanted = "a Mach-O arm64 executable";
    runs = (id.format == Format::MachO && id.machine == CPU_ARM64 && id.executable) ||
           (id.format == Format::Universal && id.universal_arm64);
  } else if (platform == "linux-x86_64" || platform == "linux-arm64") {
    const bool x86 = platform == "linux-x86_64";
    wanted = x86 ? "an ELF x86-64 executable" : "an ELF AArch64 executable";
    runs = id.format == Format::Elf64 && id.executable &&
           id.machine == (x86 ? ELF_X86_64 : ELF_AARCH64);
  } else {
    return "cannot be checked: no executable format is known for platform " +
           std::string(platform) + " (only for macos-arm64, linux-x86_64 and linux-arm64)";
  }
  if (runs) return std::nullopt;
  return "is " + executable_kind(head) + ", not " + wanted + " as " + std::string(platform) +
         " runs";
}

}  // namespace release
