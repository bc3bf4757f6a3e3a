// The icon is laid out in whole pixels of its own size (towers, walls and windows sit on the
// pixel grid), then painted eight times larger and averaged down, so only curves and slopes
// get soft edges.
#include "icon.hpp"

#include <algorithm>
#include <array>
#include <numbers>

namespace paint {

namespace {

constexpr int SS = 8;  // samples per pixel across

Path rounded(double x, double y, double w, double h, double r) {
  Path p;
  const std::array<Pt, 4> centres{
      {{x + w - r, y + r}, {x + w - r, y + h - r}, {x + r, y + h - r}, {x + r, y + r}}};
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i <= 12; ++i) {
      const double a = (c - 1) * std::numbers::pi / 2 + std::numbers::pi / 2 * i / 12;
      p.push_back({centres[c].x + r * std::cos(a), centres[c].y + r * std::sin(a)});
    }
  }
  return p;
}

// Sizes in icon pixels for each of the three sizes.
struct Layout {
  double corner, border;
  double moon_x, moon_y, moon_r;
  double ground;  // top of the hill the castle stands on
  double wall_l, wall_r, wall_top;
  double side_w, side_top, side_roof;  // the two outer towers
  double keep_w, keep_top, keep_roof;  // the middle keep
  double merlon;                       // battlement size, 0 for none
  double window;                       // window width
  double gate;                         // gate height, 0 for none
};

Layout layout(int n) {
  // Even widths about the middle keep every wall and window edge on the pixel grid.
  switch (n) {
    case 16:
      return {3.5, 0, 8, 6.5, 5.2, 13, 3, 13, 10, 2, 8, 2.5, 4, 5, 3, 0, 2, 0};
    case 32:
      return {7, 1, 16, 13, 9.6, 26, 7, 25, 20, 4, 16, 5, 6, 11, 6, 0, 2, 3};
    default:
      return {14, 2, 32, 26.5, 19, 52, 14, 50, 40, 8, 31, 10, 10, 21, 13, 2, 4, 7};
  }
}

}  // namespace

Image icon(int pixels) {
  // Above 64 pixels the 64-pixel layout is painted larger, with fewer samples per pixel (the
  // picture is then fine enough that two suffice), so a 1024-pixel icon stays within memory.
  const int size = std::min(pixels, 64);
  const int samples = pixels <= 64 ? SS : std::max(2, SS * 64 / pixels);
  const Layout l = layout(size);
  const int big = pixels * samples;
  const double k = static_cast<double>(big) / size;
  auto R = [k](double x, double y, double w, double h) { return rect(x * k, y * k, w * k, h * k); };
  Image img(big, big);
  std::fill(img.alpha.begin(), img.alpha.end(), 1.0f);

  // The tile: night sky, lighter towards the moon.
  const Mask tile = fill(rounded(0, 0, big, big, l.corner * k), big, big);
  blend(img, tile, [&](int x, int y, float&) {
    const double d = std::hypot(x / k - l.moon_x, y / k - l.moon_y) / size;
    const Rgb sky = mix(rgb8(26, 62, 94), rgb8(8, 24, 40), smoothstep(0, 1, y / float(big)));
    return sky + rgb8(60, 80, 92) * static_cast<float>(std::exp(-d * 4) * 0.7);
  });
  // A few stars where there is room for them.
  if (size >= 32) {
    const std::array<Pt, 5> stars{
        {{0.15, 0.18}, {0.28, 0.08}, {0.1, 0.42}, {0.85, 0.14}, {0.9, 0.38}}};
    for (const Pt& s : stars) {
      const double r = size >= 64 ? 0.7 : 0.5;
      blend(img, disc(s.x * big, s.y * big, r * k, big, big), rgb8(230, 236, 255), 0.8f);
    }
  }

  // The full moon with a soft halo.
  Mask moon = disc(l.moon_x * k, l.moon_y * k, l.moon_r * k, big, big);
  Mask halo = grow(moon, static_cast<int>(l.moon_r * k), big, big);
  blur(halo, static_cast<float>(l.moon_r * k * 0.25));
  add(img, subtract(halo, moon), rgb8(120, 140, 150), 0.55f);
  blend(img, moon, [&](int x, int y, float&) {
    const double dx = x / k - l.moon_x, dy = y / k - l.moon_y;
    const double d = std::hypot(dx, dy) / l.moon_r;
    return mix(rgb8(255, 246, 224), rgb8(238, 222, 186), static_cast<float>(d * d));
  });
  if (size >= 32) {  // two faint seas
    std::vector<Path> seas{
        ellipse((l.moon_x + l.moon_r * 0.3) * k, (l.moon_y - l.moon_r * 0.25) * k,
                l.moon_r * 0.3 * k, l.moon_r * 0.22 * k),
        ellipse((l.moon_x + l.moon_r * 0.45) * k, (l.moon_y + l.moon_r * 0.3) * k,
                l.moon_r * 0.2 * k, l.moon_r * 0.16 * k)};
    Mask sea = fill(seas, big, big);
    blur(sea, static_cast<float>(k * 0.6));
    blend(img, sea, rgb8(214, 206, 184), 0.5f);
  }

  // The castle: two outer towers, a tall keep in the middle, a wall between them.
  const double mid = size / 2.0;
  std::vector<Path> castle{R(l.wall_l, l.wall_top, l.wall_r - l.wall_l, size - l.wall_top)};
  const std::array<double, 2> sides{l.wall_l, l.wall_r - l.side_w};
  for (double x : sides) {
    castle.push_back(R(x, l.side_top, l.side_w, size - l.side_top));
    const double over = size >= 32 ? 1 : 0.5;
    castle.push_back({{(x - over) * k, l.side_top * k},
                      {(x + l.side_w + over) * k, l.side_top * k},
                      {(x + l.side_w / 2) * k, (l.side_top - l.side_roof) * k}});
  }
  castle.push_back(R(mid - l.keep_w / 2, l.keep_top, l.keep_w, size - l.keep_top));
  {
    const double over = size >= 32 ? 1 : 0.5;
    castle.push_back({{(mid - l.keep_w / 2 - over) * k, l.keep_top * k},
                      {(mid + l.keep_w / 2 + over) * k, l.keep_top * k},
                      {mid * k, (l.keep_top - l.keep_roof) * k}});
  }
  if (l.merlon > 0) {
    for (double x = l.wall_l + l.side_w; x + l.merlon <= l.wall_r - l.side_w; x += 2 * l.merlon) {
      castle.push_back(R(x + l.merlon / 2, l.wall_top - l.merlon, l.merlon, l.merlon));
    }
  }
  if (size >= 64) {  // a pennant on the keep
    castle.push_back({{mid * k, 3 * k}, {mid * k, 6.5 * k}, {(mid + 5) * k, 4.4 * k}});
    castle.push_back(R(mid - 0.5, 3, 1, 6));
  }
  const Mask body = fill(castle, big, big);
  blend(img, body, [&](int, int y, float&) {
    return mix(rgb8(12, 26, 42), rgb8(6, 15, 26), smoothstep(0, 1, y / float(big)));
  });

  // Warm windows: one in the keep, one in each tower (not at the smallest size), and the gate.
  std::vector<Path> lit{R(mid - l.window / 2, l.keep_top + (size >= 32 ? 2 : 1), l.window,
                          l.window * (size >= 32 ? 1.5 : 1))};
  if (size >= 32) {
    for (double x : sides)
      lit.push_back(R(x + (l.side_w - l.window) / 2, l.side_top + 2, l.window, l.window * 1.5));
  }
  const Mask windows = fill(lit, big, big);
  Mask glow = grow(windows, static_cast<int>(4 * k), big, big);
  blur(glow, static_cast<float>(k * (size >= 64 ? 1.5 : 0.8)));
  add(img, subtract(glow, windows), rgb8(255, 180, 90), 0.35f);
  blend(img, windows, rgb8(255, 204, 120));
  if (l.gate > 0) {
    blend(img,
          fill(R(mid - l.window / 2 - (size >= 64 ? 1 : 0), l.ground - l.gate,
                 l.window + (size >= 64 ? 2 : 0), size),
               big, big),
          rgb8(3, 8, 14));
  }

  // The hill in front, darker still, swelling in the middle.
  Path hill;
  for (int i = 0; i <= 32; ++i) {
    const double t = i / 32.0;
    const double y = l.ground + (size - l.ground) * 0.6 * (2 * t - 1) * (2 * t - 1) * 0.6;
    hill.push_back({t * big, y * k});
  }
  hill.push_back({static_cast<double>(big), static_cast<double>(big)});
  hill.push_back({0, static_cast<double>(big)});
  blend(img, fill(hill, big, big), rgb8(5, 13, 22));

  // A gold edge just inside the tile's outline.
  if (l.border > 0) {
    const Mask inner = fill(rounded(l.border * k, l.border * k, big - 2 * l.border * k,
                                    big - 2 * l.border * k, (l.corner - l.border) * k),
                            big, big);
    blend(img, subtract(tile, inner), rgb8(255, 220, 138), 0.9f);
  }
  // Everything was painted opaque; the tile's coverage becomes the alpha (colours premultiplied).
  for (int y = 0; y < big; ++y) {
    for (int x = 0; x < big; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * big + x;
      const float a = tile.get(x, y);
      img.px[i] = img.px[i] * a;
      img.alpha[i] = a;
    }
  }
  return downsample(img, samples);
}

}  // namespace paint
