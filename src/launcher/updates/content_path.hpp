// Which relative paths a content folder may hold: the one rule the release tool applies when it
// publishes and the launcher applies again before it creates a single file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace launcher::updates {

// Longest path, and longest part of one, in bytes (what every supported file system takes).
inline constexpr std::size_t CONTENT_PATH_LIMIT = 1024;
inline constexpr std::size_t CONTENT_NAME_LIMIT = 255;

// Why `path` cannot name a file of a content folder, or nothing. Parts are separated by '/';
// refused: bytes that are not UTF-8, an absolute path, an empty part (also a leading or trailing
// '/'), "." or "..", a control character (C0, DEL or C1), a backslash, a path or part above the
// limits.
std::optional<std::string> content_path_problem(std::string_view path);

// Why a whole list of paths (each passing content_path_problem) cannot be one folder, or nothing:
// two paths that a default macOS volume takes for one name, which is case-insensitive and
// normalization-insensitive ("Ä" and "ä", a precomposed "é" and "e" with a combining accent, "ß"
// and "ss"), including a path listed twice; or a file that is also another file's folder ("a" and
// "a/b"), in any such spelling.
std::optional<std::string> content_paths_problem(std::span<const std::string> paths);

}  // namespace launcher::updates
