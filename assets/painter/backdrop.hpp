// The launcher's backdrop picture, 2000 x 1200 pixels.
#pragma once

#include "lettering.hpp"
#include "raster.hpp"

namespace paint {

struct Lettering {
  Face title;   // the game's name
  Face studio;  // the studio's name above it
};

Image backdrop(const Lettering& faces);

}  // namespace paint
