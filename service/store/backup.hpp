// An online backup of the SQLite store: a consistent copy taken with SQLite's backup interface
// while the service goes on answering (WAL lets the copy read a snapshot beside the writer).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace service {

// Copies the store in `data` into `into` (through a temporary file beside it, synced and renamed,
// so `into` is whole or untouched) and checks the copy with PRAGMA integrity_check. Returns the
// number of players in the copy, or a line that says what failed.
std::expected<std::size_t, std::string> backup_sqlite(const std::filesystem::path& data,
                                                      const std::filesystem::path& into);

}  // namespace service
