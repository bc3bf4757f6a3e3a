// Compiled once per launcher executable with its own QUILLMERE_LAUNCHER_BUILD_NUMBER.
#include "build_number.hpp"

#ifndef QUILLMERE_LAUNCHER_BUILD_NUMBER
#error "QUILLMERE_LAUNCHER_BUILD_NUMBER must be defined by the build"
#endif

namespace launcher {
const std::uint64_t LAUNCHER_BUILD = QUILLMERE_LAUNCHER_BUILD_NUMBER;
}
