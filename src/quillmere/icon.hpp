// The window icon: none inside the application bundle (the bundle's icon shows), else the game's
// icon from three raw RGBA images stored in the library.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillmere {

// Raw 8-bit RGBA, straight alpha, rows top to bottom, no padding.
struct Icon {
  std::array<std::uint8_t, 16 * 16 * 4> small;
  std::array<std::uint8_t, 32 * 32 * 4> medium;
  std::array<std::uint8_t, 64 * 64 * 4> big;
};

// None when the bundle's icon file lies beside the running executable (a regular file, links
// followed); else the three stored images.
std::optional<Icon> window_icon();
// The same decision for an executable at `executable` (the running one's path in window_icon()).
std::optional<Icon> window_icon(const std::filesystem::path& executable);

}  // namespace quillmere
