# Toolchain file of scripts/check-macos: configures the project as a Mac build (arm64, macOS) on
# a Linux machine, so that the build description itself says which files a Mac compiles and with
# which definitions, and CMake's APPLE branches run. The result is only compiled, never built or
# linked: the compiler is Zig's clang (QUILLMERE_DARWIN_CXX, a wrapper the script writes), and
# the libraries found are the host's, whose headers the script swaps for a third-party-only set.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_OSX_ARCHITECTURES arm64)
set(CMAKE_CXX_COMPILER "${QUILLMERE_DARWIN_CXX}")
# Nothing links here: compiler checks build a static library instead of an executable.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# The host's multiarch folder, where Debian keeps the dependencies' CMake and pkg-config files.
set(CMAKE_LIBRARY_ARCHITECTURE "${QUILLMERE_HOST_MULTIARCH}")
# What compiler detection would have found by linking a test program.
set(CMAKE_SIZEOF_VOID_P 8)
# The host's libraries keep their own file names: after project(), when Darwin's platform settings
# have said .dylib, the dependencies' CMake files look for .so again (nothing links here).
set(CMAKE_PROJECT_INCLUDE "${CMAKE_CURRENT_LIST_DIR}/darwin-check-host-libraries.cmake")
