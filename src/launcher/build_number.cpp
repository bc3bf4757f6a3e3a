// Compiled once per launcher executable with its own QUILLMERE_LAUNCHER_BUILD_NUMBER.
#include "build_number.hpp"

#ifndef QUILLMERE_LAUNCHER_BUILD_NUMBER
#error "QUILLMERE_LAUNCHER_BUILD_NUMBER must be defined by the build"
#endif

#define QUILLMERE_TEXT(x) #x
#define QUILLMERE_NUMBER_TEXT(x) QUILLMERE_TEXT(x)

// Kept by the compiler and the linker although no code reads it.
#if defined(__ELF__)
#define QUILLMERE_KEPT __attribute__((used, retain))
#else
#define QUILLMERE_KEPT __attribute__((used))
#endif

namespace launcher {
const std::uint64_t LAUNCHER_BUILD = QUILLMERE_LAUNCHER_BUILD_NUMBER;

namespace {
// The build number as the release tool reads it from the executable file, so that a launcher is
// never published under another build number than its own. Format: the prefix, decimal digits,
// a NUL.
QUILLMERE_KEPT const char BUILD_MARKER[] =
    "QUILLMERE-LAUNCHER-BUILD=" QUILLMERE_NUMBER_TEXT(QUILLMERE_LAUNCHER_BUILD_NUMBER);
}  // namespace
}  // namespace launcher
