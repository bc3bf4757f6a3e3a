// The window icon: none inside the application bundle (the bundle's icon shows), else the game's
// icon from three raw RGBA images stored in the library.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace quillmere {

// Raw 8-bit RGBA, straight alpha, rows top to bottom, no padding.
struct Icon {
  std::array<std::uint8_t, 16 * 16 * 4> small;
  std::array<std::uint8_t, 32 * 32 * 4> medium;
  std::array<std::uint8_t, 64 * 64 * 4> big;
};

std::optional<Icon> window_icon();

}  // namespace quillmere
