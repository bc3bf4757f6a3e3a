// The two arguments that answer on standard output instead of opening the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// For "--help" the usage, for "--version" this build's version; none for any other argument.
std::optional<std::string> help_or_version(std::string_view argument, std::uint64_t build);

}  // namespace launcher
