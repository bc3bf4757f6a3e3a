// running_executable on macOS: the dynamic loader's path of the main executable.
#include <mach-o/dyld.h>

#include <cstdint>
#include <string>

#include "quillmere/executable.hpp"

namespace quillmere::native {

std::optional<std::filesystem::path> running_executable() {
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);  // asks for the size the path needs
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return std::nullopt;
  path.resize(path.find('\0') == std::string::npos ? path.size() : path.find('\0'));
  return std::filesystem::path(path);
}

}  // namespace quillmere::native
