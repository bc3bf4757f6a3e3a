// The install root and the newest installed release.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "messages.hpp"
#include "updates/feed.hpp"

namespace launcher::updates {

// $HOME/Library/Application Support/Quillmere/installed/macos-arm64; computes only.
std::expected<std::filesystem::path, Message> root();

// The verified stored feed with the greatest revision (the later-listed one on a tie), or none.
std::optional<Release> latest(const std::filesystem::path& root);

}  // namespace launcher::updates
