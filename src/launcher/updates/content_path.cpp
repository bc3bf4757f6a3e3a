#include "updates/content_path.hpp"

#include <algorithm>
#include <unordered_set>

namespace launcher::updates {
namespace {

std::string folded(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::optional<std::string> content_path_problem(std::string_view path) {
  if (path.empty()) return "an empty path";
  if (path.size() > CONTENT_PATH_LIMIT) return "a path longer than 1024 bytes";
  if (path.front() == '/') return "an absolute path";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return "a control character";
    if (c == '\\') return "a backslash";
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty()) return "an empty part";
    if (part == "." || part == "..") return "a part that is '.' or '..'";
    if (part.size() > CONTENT_NAME_LIMIT) return "a part longer than 255 bytes";
    if (end == path.size()) return std::nullopt;
    start = end + 1;
  }
}

std::optional<std::string> content_paths_problem(std::span<const std::string> paths) {
  std::unordered_set<std::string> files;
  files.reserve(paths.size());
  for (const std::string& path : paths) {
    if (!files.insert(folded(path)).second) {
      return "'" + path + "' is listed twice, or differs from another path only in letter case";
    }
  }
  // Every folder a path passes through must not be a file of the list as well.
  for (const std::string& path : paths) {
    const std::string key = folded(path);
    for (std::size_t slash = key.find('/'); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
      if (files.contains(key.substr(0, slash))) {
        return "'" + path + "' lies inside a path that is a file";
      }
    }
  }
  return std::nullopt;
}

}  // namespace launcher::updates
