// The install root and the newest installed release.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "messages.hpp"
#include "updates/feed.hpp"

namespace launcher::updates {

// The install root of this build's PLATFORM from the environment; computes only.
std::expected<std::filesystem::path, Message> root();

// The install root of `platform` for the given values of HOME and XDG_DATA_HOME (null: not set).
//   macOS platforms: $HOME/Library/Application Support/Quillmere/installed/<platform>
//   "linux-" ones:   ${XDG_DATA_HOME:-$HOME/.local/share}/Quillmere/installed/<platform>
// HOME must be an absolute path; an empty or relative XDG_DATA_HOME is ignored.
std::expected<std::filesystem::path, Message> root_for(std::string_view platform, const char* home,
                                                       const char* xdg_data_home);

// The install root of a macOS platform build for the home folder `home`: its Application Support
// folder followed by Quillmere, installed and the platform text.
std::filesystem::path macos_root(const std::filesystem::path& home, std::string_view platform);

// The verified stored feed with the greatest revision (the later-listed one on a tie), or none.
std::optional<Release> latest(const std::filesystem::path& root);

// Removes the temporary files atomic_write leaves when a process dies while writing: those whose
// process id is this process's own (a former process with our id can no longer be writing) or
// names no running process. A running process's temporary files stay. Called at start-up, before
// any job runs.
void remove_stale_temporaries(const std::filesystem::path& root);

}  // namespace launcher::updates
