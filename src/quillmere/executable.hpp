// The path of the running executable, as the operating system gives it. One implementation file
// per system beside this one (executable_linux.cpp, executable_macos.cpp), chosen by CMake.
#pragma once

#include <filesystem>
#include <optional>

namespace quillmere::native {

// None when the system cannot tell.
std::optional<std::filesystem::path> running_executable();

}  // namespace quillmere::native
