// The launcher's fixed constants. The service origin, the pinned CA and the release key come from
// the build settings; the build number is defined per executable (build_number.cpp) so that one
// build tree can also produce a newer launcher for the self-update tests and the demo.
#pragma once

#include <cstdint>
#include <string_view>

#include "quillmere/build_config.hpp"

namespace launcher {
// Build number of the running launcher; a release whose launcher_build is greater carries a newer
// one.
extern const std::uint64_t LAUNCHER_BUILD;
}  // namespace launcher

namespace launcher::updates {
// Platform text: names the feed on the service, the install folder, and is checked in every feed.
inline constexpr std::string_view PLATFORM = "macos-arm64";
inline constexpr std::string_view SERVICE_ORIGIN = quillmere::build::SERVICE_ORIGIN;
inline constexpr std::string_view CA_PEM = quillmere::build::CA_PEM;
// A feed is genuine when one of these keys verifies it (more than one while a key is rotated).
inline constexpr auto RELEASE_KEYS = quillmere::build::RELEASE_KEYS;
}  // namespace launcher::updates
