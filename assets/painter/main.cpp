// quillmere-paint: paints the launcher's backdrop and the game's icon into the assets folder.
//   quillmere-paint <assets folder> [<preview folder>]
// The build embeds the committed results; run this only to re-make them. With a preview folder
// it also writes each icon size enlarged, for looking at.
#include <cstdio>
#include <string>

#include "backdrop.hpp"
#include "icon.hpp"
#include "output.hpp"

namespace {

constexpr const char* FONTS = "/usr/share/fonts/truetype/liberation2/";

// The icon enlarged `zoom` times over a grey checkerboard, so its transparency shows.
std::vector<std::uint8_t> enlarged(const std::vector<std::uint8_t>& rgba, int n, int zoom) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n * zoom) * n * zoom * 3);
  for (int y = 0; y < n * zoom; ++y) {
    for (int x = 0; x < n * zoom; ++x) {
      const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y / zoom) * n + x / zoom) * 4];
      const int check = ((x / 8 + y / 8) % 2) ? 90 : 140;
      for (int c = 0; c < 3; ++c) {
        out[(static_cast<std::size_t>(y) * n * zoom + x) * 3 + c] =
            static_cast<std::uint8_t>((p[c] * p[3] + check * (255 - p[3]) + 127) / 255);
      }
    }
  }
  return out;
}

// A part of an RGB picture, enlarged `zoom` times.
std::vector<std::uint8_t> crop(const std::vector<std::uint8_t>& rgb, int width, int x0, int y0,
                               int w, int h, int zoom) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < h * zoom; ++y) {
    for (int x = 0; x < w * zoom; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y0 + y / zoom) * width + x0 + x / zoom) * 3;
      out.insert(out.end(), rgb.begin() + i, rgb.begin() + i + 3);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quillmere-paint <assets folder> [<preview folder>]\n");
    return 2;
  }
  const std::string out = std::string(argv[1]) + "/";
  const std::string preview = argc == 3 ? std::string(argv[2]) + "/" : "";

  std::vector<std::uint8_t> icons;
  for (int n : {16, 32, 64}) {
    const std::vector<std::uint8_t> rgba = paint::to_bytes(paint::icon(n), true, 0);
    icons.insert(icons.end(), rgba.begin(), rgba.end());
    if (!preview.empty()) {
      const int zoom = 512 / n;
      paint::write_png(preview + "icon-" + std::to_string(n) + ".png", n * zoom, n * zoom, 3,
                       enlarged(rgba, n, zoom));
      paint::write_png(preview + "icon-" + std::to_string(n) + "-actual.png", n, n, 4, rgba);
    }
  }
  if (!paint::write_raw(out + "icon.rgba", icons)) {
    std::fprintf(stderr, "cannot write %sicon.rgba\n", out.c_str());
    return 1;
  }

  auto title = paint::Face::open(std::string(FONTS) + "LiberationSerif-Bold.ttf");
  auto studio = paint::Face::open(std::string(FONTS) + "LiberationSerif-Regular.ttf");
  if (!title || !studio) {
    std::fprintf(stderr, "cannot open the Liberation Serif fonts in %s\n", FONTS);
    return 1;
  }
  const paint::Image picture = paint::backdrop({std::move(*title), std::move(*studio)});
  const std::vector<std::uint8_t> rgb = paint::to_bytes(picture, false, 1.0f);
  if (!paint::write_png(out + "backdrop.png", picture.w, picture.h, 3, rgb)) {
    std::fprintf(stderr, "cannot write %sbackdrop.png\n", out.c_str());
    return 1;
  }
  if (!preview.empty()) {  // parts at full size, for a closer look
    const struct {
      const char* name;
      int x, y, w, h;
    } parts[] = {{"title", 0, 0, 1100, 520},
                 {"castle", 1100, 200, 900, 800},
                 {"lake", 800, 800, 1200, 400},
                 {"panel", 60, 400, 900, 800}};
    for (const auto& p : parts) {
      paint::write_png(preview + "backdrop-" + p.name + ".png", p.w, p.h, 3,
                       crop(rgb, picture.w, p.x, p.y, p.w, p.h, 1));
    }
    // Dark sky four times enlarged: banding and dithering show here first.
    paint::write_png(preview + "backdrop-sky-zoom.png", 800, 480, 3,
                     crop(rgb, picture.w, 300, 380, 200, 120, 4));
    // One of the painted sparkles, eight times enlarged.
    paint::write_png(preview + "backdrop-sparkle-zoom.png", 480, 480, 3,
                     crop(rgb, picture.w, 1032 - 30, 528 - 30, 60, 60, 8));
  }
  return 0;
}
