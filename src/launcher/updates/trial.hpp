// Newer launcher builds on trial. A build counts as proven once it has drawn its first frame: it
// leaves a mark for its own file in the install root. Until then it is started at most
// TRIAL_STARTS times, so one build that dies before it draws cannot strand the player; after that
// it counts as failed and the running launcher carries on without it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace launcher::updates {

inline constexpr int TRIAL_STARTS = 2;

// The marks beside the installed file root/<sha256>. Neither name ends in ".json", so latest()
// never takes them for feeds.
std::filesystem::path proven_mark(const std::filesystem::path& root, std::string_view sha256);
std::filesystem::path starts_mark(const std::filesystem::path& root, std::string_view sha256);

bool proven(const std::filesystem::path& root, std::string_view sha256);
// Started TRIAL_STARTS times and never proven.
bool failed(const std::filesystem::path& root, std::string_view sha256);
// Counts one more start of an unproven build, before it is started. False when the count cannot
// be kept, and then the build must not be started: it might fail for ever.
bool count_start(const std::filesystem::path& root, std::string_view sha256);

// True when `file` is the very file this process runs from (the same file, not a copy).
bool is_running_program(const std::filesystem::path& file);

// Called once this launcher has drawn its first frame: when it runs from an installed launcher
// file of the install root, marks that file proven (once; an existing mark is left alone).
void prove_running_build();

}  // namespace launcher::updates
