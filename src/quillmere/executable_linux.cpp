// running_executable on Linux: the kernel's link to the executable of this process.
#include <system_error>

#include "quillmere/executable.hpp"

namespace quillmere::native {

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

}  // namespace quillmere::native
