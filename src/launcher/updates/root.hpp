// The install root and the newest installed release.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "messages.hpp"
#include "updates/feed.hpp"

namespace launcher::updates {

// $HOME/Library/Application Support/Quillmere/installed/macos-arm64; computes only.
std::expected<std::filesystem::path, Message> root();

// The install root of a macOS platform build for the home folder `home`: its Application Support
// folder followed by Quillmere, installed and the platform text.
std::filesystem::path macos_root(const std::filesystem::path& home, std::string_view platform);

// The verified stored feed with the greatest revision (the later-listed one on a tie), or none.
std::optional<Release> latest(const std::filesystem::path& root);

}  // namespace launcher::updates
