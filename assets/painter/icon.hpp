// The game's application icon at one size: a castle before a full moon on a rounded square.
#pragma once

#include "raster.hpp"

namespace paint {

// Painted for `pixels` square: 16, 32 and 64 each have their own pixel-aligned layout so the small
// ones stay crisp; larger sizes (the application bundle's, up to 1024) paint the 64 layout larger.
// Straight alpha comes out of to_bytes; the corners are transparent.
Image icon(int pixels);

}  // namespace paint
