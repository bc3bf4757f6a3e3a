// The launcher's named colours.
#pragma once

#include "gfx/canvas.hpp"

namespace launcher::screen::palette {

using gfx::Colour;

inline constexpr Colour NIGHT{8, 27, 42};            // clear colour of the whole window
inline constexpr Colour INK{16, 39, 56};             // button labels, PLAY triangle, tick
inline constexpr Colour GOLD{255, 220, 138};         // stars, buttons, focus, caret, progress
inline constexpr Colour GOLD_LIGHT{255, 237, 185};   // button face when hot
inline constexpr Colour BRONZE{183, 119, 54};        // button shadow
inline constexpr Colour CREAM{255, 243, 214};        // names, labels, field contents
inline constexpr Colour MINT{145, 231, 197};         // status dot
inline constexpr Colour MINT_LIGHT{163, 232, 209};   // the "Up to date" line
inline constexpr Colour SALMON{255, 171, 145};       // message line
inline constexpr Colour MIST{192, 217, 221};         // footer, hints, "Log out" at rest
inline constexpr Colour TRACK{33, 72, 95};           // empty progress bar
inline constexpr Colour FIELD{13, 39, 57};           // text box fill
inline constexpr Colour FIELD_FOCUSED{18, 51, 74};   // focused text box fill
inline constexpr Colour FIELD_BORDER{89, 130, 148};  // unfocused text box border
inline constexpr Colour SECONDARY{16, 46, 65};       // secondary button fill
inline constexpr Colour SECONDARY_HOT{35, 82, 105};  // secondary button fill when hot

}  // namespace launcher::screen::palette
