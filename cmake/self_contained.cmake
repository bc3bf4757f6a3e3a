# QUILLMERE_SELF_CONTAINED: the launcher links its third-party libraries statically and keeps
# dynamic only what the operating system provides. Defines the interface target
# quillmere_window_libraries (SDL2, SDL2_ttf with FreeType, PNG) for the window facility.
#
# Linux: static SDL2, SDL2_ttf, FreeType and libpng, and the C++ runtime; dynamic glibc, libcurl
# with its OpenSSL, libsecret with GLib, and the desktop libraries that Debian's SDL2 calls
# directly (X11, Wayland, audio, DRM). zlib and brotli stay dynamic because libcurl loads them too:
# a static copy would be a second one in the process. packaging/linux-needed.txt is the allow-list.
# macOS: static SDL2, SDL2_ttf, FreeType, libpng, libcurl and OpenSSL made by scripts/macos-deps
# under QUILLMERE_MACOS_DEPS (with digests checked); the system frameworks and /usr/lib stay
# dynamic.

# QUILLMERE_SELF_CONTAINED itself is set in the top-level CMakeLists.txt, before the libraries
# are looked for: on macOS it decides where they are found.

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
  # Every archive from the prefix, or the configure stops: a library found elsewhere would be a
  # dependency the Mac does not have.
  function(quillmere_macos_archive variable name)
    find_library(${variable} NAMES lib${name}.a PATHS "${QUILLMERE_MACOS_DEPS}/lib" NO_DEFAULT_PATH
                 REQUIRED)
  endfunction()
  quillmere_macos_archive(QUILLMERE_SDL2_A SDL2)
  quillmere_macos_archive(QUILLMERE_SDL2_TTF_A SDL2_ttf)
  quillmere_macos_archive(QUILLMERE_FREETYPE_A freetype)
  quillmere_macos_archive(QUILLMERE_PNG_A png16)
  foreach(target CURL::libcurl OpenSSL::SSL OpenSSL::Crypto)
    get_target_property(location ${target} LOCATION)
    string(FIND "${location}" "${QUILLMERE_MACOS_DEPS}/" at)
    if(NOT at EQUAL 0 OR NOT location MATCHES "\\.a$")
      message(FATAL_ERROR "${target} is ${location}, not a static library of ${QUILLMERE_MACOS_DEPS}")
    endif()
  endforeach()
  # What SDL's own static link line names (the system's frameworks, iconv), from its pkg-config
  # file in the prefix; its Cocoa code is Objective-C, which that line leaves out (-lobjc).
  set(ENV{PKG_CONFIG_PATH} "${QUILLMERE_MACOS_DEPS}/lib/pkgconfig")
  pkg_check_modules(QUILLMERE_SDL2_MACOS REQUIRED sdl2)
  set(sdl2_system_libraries "")
  foreach(flag IN LISTS QUILLMERE_SDL2_MACOS_STATIC_LDFLAGS)
    if(NOT flag MATCHES "^-L" AND NOT flag STREQUAL "-lSDL2" AND NOT flag MATCHES "^-lSDL2main")
      list(APPEND sdl2_system_libraries "${flag}")
    endif()
  endforeach()
  # SDL_ttf draws with FreeType, the window facility writes PNG with libpng (each after what
  # calls it); zlib is the system's.
  target_link_libraries(quillmere_window_libraries INTERFACE
    ${QUILLMERE_SDL2_TTF_A} ${QUILLMERE_FREETYPE_A} ${QUILLMERE_PNG_A} ${QUILLMERE_SDL2_A}
    ${sdl2_system_libraries} objc z)
  target_include_directories(quillmere_window_libraries INTERFACE
    "${QUILLMERE_MACOS_DEPS}/include/SDL2" "${QUILLMERE_MACOS_DEPS}/include/libpng16")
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

