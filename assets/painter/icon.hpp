// The game's application icon at one size: a castle before a full moon on a rounded square.
#pragma once

#include "raster.hpp"

namespace paint {

// Painted for `size` pixels square (16, 32 or 64): each size has its own pixel-aligned layout so
// the small ones stay crisp. Straight alpha comes out of to_bytes; the corners are transparent.
Image icon(int size);

}  // namespace paint
