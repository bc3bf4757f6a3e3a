// The build number of this launcher executable. Each executable compiles its own build_number.cpp
// with its number (so one build tree also makes a newer launcher for the self-update tests and
// the demo); only main reads it, and passes it to whatever compares or shows it.
#pragma once

#include <cstdint>

namespace launcher {
extern const std::uint64_t LAUNCHER_BUILD;
}  // namespace launcher
