// The launcher's fixed constants, from the build settings: the service origin, the pinned CA and
// the release key. The build number is per executable (build_number.hpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "quillmere/build_config.hpp"

namespace launcher::updates {
// Platform text: names the feed on the service, the install folder, and is checked in every feed.
inline constexpr std::string_view PLATFORM = quillmere::build::PLATFORM;
inline constexpr std::string_view SERVICE_ORIGIN = quillmere::build::SERVICE_ORIGIN;
inline constexpr std::string_view CA_PEM = quillmere::build::CA_PEM;
// A feed is genuine when one of these keys verifies it (more than one while a key is rotated).
inline constexpr auto RELEASE_KEYS = quillmere::build::RELEASE_KEYS;
}  // namespace launcher::updates
