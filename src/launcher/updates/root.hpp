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

// Removes the temporary files atomic_write leaves when a process dies while writing: those whose
// process id is this process's own (a former process with our id can no longer be writing) or
// names no running process. A running process's temporary files stay. Called at start-up, before
// any job runs.
void remove_stale_temporaries(const std::filesystem::path& root);

}  // namespace launcher::updates
