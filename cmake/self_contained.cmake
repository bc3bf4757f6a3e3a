# QUILLMERE_SELF_CONTAINED: the launcher links its third-party libraries statically and keeps
# dynamic only what the operating system provides. Defines the interface target
# quillmere_window_libraries (SDL2, SDL2_ttf with FreeType, PNG) for the window facility.
#
# Linux: static SDL2, SDL2_ttf, FreeType and libpng, and the C++ runtime; dynamic glibc, libcurl
# with its OpenSSL, libsecret with GLib, and the desktop libraries that Debian's SDL2 calls
# directly (X11, Wayland, audio, DRM). zlib and brotli stay dynamic because libcurl loads them too:
# a static copy would be a second one in the process. packaging/linux-needed.txt is the allow-list.
# macOS: static SDL2, SDL2_ttf (with its own FreeType) and OpenSSL's libcrypto made by
# scripts/macos-deps under QUILLMERE_MACOS_DEPS; the system frameworks and /usr/lib stay dynamic.

if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(self_contained_default ON)
else()
  set(self_contained_default OFF)
endif()
option(QUILLMERE_SELF_CONTAINED "Link third-party libraries statically (release builds)"
       ${self_contained_default})

add_library(quillmere_window_libraries INTERFACE)

# quillmere_self_contained_executable(<target>): in a self-contained build on Linux, the C++ runtime
# goes inside the executable and only libraries it calls are recorded as needed.
function(quillmere_self_contained_executable target)
  if(QUILLMERE_SELF_CONTAINED AND NOT APPLE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--as-needed)
    # Objects on the executable's own line, so the archives after them find their definitions.
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:quillmere_single_run_shaping>)
  endif()
endfunction()

if(NOT QUILLMERE_SELF_CONTAINED)
  target_link_libraries(quillmere_window_libraries INTERFACE SDL2::SDL2 SDL2_ttf::SDL2_ttf PNG::PNG)
  return()
endif()

if(QUILLMERE_SANITIZE)
  message(FATAL_ERROR "QUILLMERE_SELF_CONTAINED and QUILLMERE_SANITIZE do not go together")
endif()

if(APPLE)
  set(QUILLMERE_MACOS_DEPS "${PROJECT_SOURCE_DIR}/build-deps/prefix" CACHE PATH
      "Prefix of the static SDL2, SDL2_ttf and OpenSSL that scripts/macos-deps builds")
  list(PREPEND CMAKE_PREFIX_PATH "${QUILLMERE_MACOS_DEPS}")
  find_library(QUILLMERE_SDL2_A libSDL2.a PATHS "${QUILLMERE_MACOS_DEPS}/lib" NO_DEFAULT_PATH REQUIRED)
  find_library(QUILLMERE_SDL2_TTF_A libSDL2_ttf.a PATHS "${QUILLMERE_MACOS_DEPS}/lib" NO_DEFAULT_PATH
               REQUIRED)
  target_link_libraries(quillmere_window_libraries INTERFACE
    ${QUILLMERE_SDL2_TTF_A} ${QUILLMERE_SDL2_A} PNG::PNG
    "-framework Cocoa" "-framework IOKit" "-framework CoreVideo" "-framework CoreAudio"
    "-framework AudioToolbox" "-framework Carbon" "-framework ForceFeedback" "-framework GameController"
    "-framework CoreHaptics" "-framework Metal" "-framework QuartzCore" "-weak_framework CoreHaptics"
    iconv)
  target_include_directories(quillmere_window_libraries INTERFACE "${QUILLMERE_MACOS_DEPS}/include/SDL2")
  return()
endif()

# ---- Linux: Debian's static archives ----
function(quillmere_static_archive variable name)
  find_library(${variable} NAMES lib${name}.a REQUIRED)
endfunction()
quillmere_static_archive(QUILLMERE_SDL2_A SDL2)
quillmere_static_archive(QUILLMERE_SDL2_TTF_A SDL2_ttf)
quillmere_static_archive(QUILLMERE_FREETYPE_A freetype)
quillmere_static_archive(QUILLMERE_PNG_A png16)

# Debian's SDL2_ttf archive calls HarfBuzz, which Debian has only as a shared library tied to the
# shared FreeType; these objects stand in for the part of it that one-character shaping uses.
pkg_check_modules(QUILLMERE_HARFBUZZ_HEADERS REQUIRED harfbuzz)
add_library(quillmere_single_run_shaping OBJECT
  ${PROJECT_SOURCE_DIR}/src/launcher/gfx/self_contained/single_run_shaping.cpp)
target_include_directories(quillmere_single_run_shaping PRIVATE ${QUILLMERE_HARFBUZZ_HEADERS_INCLUDE_DIRS})

# What Debian's SDL2 calls directly, from its pkg-config file; all of it is the desktop's.
pkg_check_modules(QUILLMERE_SDL2_STATIC REQUIRED sdl2)
set(sdl2_system_libraries ${QUILLMERE_SDL2_STATIC_STATIC_LIBRARIES})
list(REMOVE_ITEM sdl2_system_libraries SDL2)
list(REMOVE_DUPLICATES sdl2_system_libraries)

target_include_directories(quillmere_window_libraries INTERFACE
  ${QUILLMERE_SDL2_STATIC_INCLUDE_DIRS} ${PNG_INCLUDE_DIRS})
target_compile_definitions(quillmere_window_libraries INTERFACE ${QUILLMERE_SDL2_STATIC_CFLAGS_OTHER})
target_link_libraries(quillmere_window_libraries INTERFACE
  ${QUILLMERE_SDL2_TTF_A} ${QUILLMERE_FREETYPE_A} ${QUILLMERE_PNG_A} ${QUILLMERE_SDL2_A}
  z brotlidec ${sdl2_system_libraries})

