// The launcher backdrop: a moonlit castle on a crag above a lake, right of centre; the title
// lettering at the top left; a dark, plain area on the left where the panel's texts and fields
// lie; a gold sparkle under each of the five animated stars the launcher draws.
// Pixels are twice the launcher's 1000 x 600 design units.
#include "backdrop.hpp"

#include <array>
#include <numbers>

#include "noise.hpp"

namespace paint {

namespace {

constexpr int W = 2000, H = 1200;
constexpr Pt MOON{1520, 330};
constexpr double MOON_R = 128;
constexpr double WATER = 975;  // the lake's surface line

// The five star centres of the launcher's screens, in design units.
constexpr std::array<Pt, 5> STAR_CENTRES{
    {{516, 264}, {914.4, 443.75}, {640.6, 68.1}, {511, 446}, {865.6, 534.4}}};

const Rgb NIGHT = rgb8(8, 27, 42);
const Rgb GOLD = rgb8(255, 220, 138);
const Rgb CREAM = rgb8(255, 243, 214);
const Rgb MOONLIGHT = rgb8(150, 176, 192);
const Rgb WINDOW = rgb8(255, 168, 72);

// 1 over the panel's texts and fields at the left, easing to 0 around them.
float panel_weight(double x, double y) {
  const float across = 1 - smoothstep(760, 1300, static_cast<float>(x));
  const float down = smoothstep(360, 520, static_cast<float>(y));
  return across * down;
}

double moon_distance(double x, double y) {
  return std::hypot(x - MOON.x, y - MOON.y);
}

// How much the moon lights the air at a point: 1 on the moon's rim, falling off with distance.
float moon_glow(double x, double y) {
  const double d = std::max(0.0, moon_distance(x, y) - MOON_R);
  return static_cast<float>(0.55 * std::exp(-d / 45) + 0.28 * std::exp(-d / 210) +
                            0.10 * std::exp(-d / 650));
}

// A filled region under the crest y = f(x), closed along `bottom`.
template <class F>
Path under(F crest, double x0, double x1, double bottom, double step = 2) {
  Path p;
  for (double x = x0; x <= x1 + 1e-9; x += step) p.push_back({x, crest(x)});
  p.push_back({x1, bottom});
  p.push_back({x0, bottom});
  return p;
}

std::vector<Path> moved(const std::vector<Path>& paths, double dx, double dy) {
  std::vector<Path> out = paths;
  for (Path& p : out)
    for (Pt& q : p) q = {q.x + dx, q.y + dy};
  return out;
}

// Light on the edges of a silhouette that face the moon (the moon stands behind everything).
void rim_light(Image& img, const std::vector<Path>& shape, float strength, double width = 2.5) {
  const Mask body = fill(shape, W, H);
  const Mask left = subtract(body, fill(moved(shape, -width, width * 0.6), W, H));
  const Mask right = subtract(body, fill(moved(shape, width, width * 0.6), W, H));
  for (int y = 0; y < body.h; ++y) {
    for (int x = 0; x < body.w; ++x) {
      const int px = body.x0 + x, py = body.y0 + y;
      // Left of the moon the right-hand edges catch its light, and the other way round.
      const float edge = px < MOON.x ? left.get(px, py) : right.get(px, py);
      if (edge <= 0) continue;
      Rgb& c = img.at(px, py);
      c = c + MOONLIGHT * (edge * strength * moon_glow(px, py) * 1.6f);
    }
  }
}

void sky(Image& img) {
  struct Stop {
    float at;
    Rgb c;
  };
  const std::array<Stop, 5> stops{{{0.0f, rgb8(2, 7, 16)},
                                   {0.35f, rgb8(5, 18, 33)},
                                   {0.65f, rgb8(10, 33, 52)},
                                   {0.85f, rgb8(20, 52, 72)},
                                   {1.0f, rgb8(38, 74, 92)}}};
  for (int y = 0; y < H; ++y) {
    const float t = clamp01(static_cast<float>(y) / 900.0f);
    Rgb base = stops.back().c;
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
      if (t <= stops[i + 1].at) {
        base = mix(stops[i].c, stops[i + 1].c,
                   smoothstep(0, 1, (t - stops[i].at) / (stops[i + 1].at - stops[i].at)));
        break;
      }
    }
    for (int x = 0; x < W; ++x) {
      Rgb c = base;
      // A faint band of far stars and dust across the upper right sky.
      const double along = (x - 900.0) * 0.88 + (y + 80.0) * 0.47;
      const double across = -(x - 900.0) * 0.47 + (y + 80.0) * 0.88 - 40;
      const double band = std::exp(-(across * across) / (2 * 170.0 * 170.0)) *
                          smoothstep(-200, 400, static_cast<float>(along));
      const double dust = fbm(x / 210.0, y / 210.0, 7, 5, 0.55);
      c = c + rgb8(26, 36, 58) * static_cast<float>(band * smoothstep(0.35f, 0.8f, dust) * 0.8);
      c = c + MOONLIGHT * (moon_glow(x, y) * 0.55f);
      img.at(x, y) = c;
      img.alpha[static_cast<std::size_t>(y) * W + x] = 1;
    }
  }
}

void soft_point(Image& img, double cx, double cy, double sigma, Rgb colour) {
  const int r = static_cast<int>(std::ceil(sigma * 3));
  for (int y = static_cast<int>(cy) - r; y <= static_cast<int>(cy) + r; ++y) {
    for (int x = static_cast<int>(cx) - r; x <= static_cast<int>(cx) + r; ++x) {
      if (x < 0 || y < 0 || x >= W || y >= H) continue;
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const float k = static_cast<float>(std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma)));
      Rgb& c = img.at(x, y);
      c = c + colour * k;
    }
  }
}

void stars(Image& img) {
  Random rng(20261230);
  for (int i = 0; i < 1900; ++i) {
    const double x = rng.range(0, W);
    const double y = std::pow(rng.unit(), 1.35) * 880;
    const double size = rng.unit();
    const double tint = rng.unit();
    if (moon_distance(x, y) < MOON_R + 30) continue;
    // Fewer and fainter near the horizon haze and in the moon's glare.
    const double haze = 1 - smoothstep(450, 860, static_cast<float>(y));
    const double glare = 1 - std::min(1.0, moon_glow(x, y) * 1.3);
    const double b =
        (0.05 + 0.75 * std::pow(size, 5)) * haze * glare * (1 - 0.7 * panel_weight(x, y));
    if (b < 0.015) continue;
    const Rgb colour = tint < 0.2   ? rgb8(255, 226, 190)
                       : tint < 0.6 ? rgb8(205, 222, 255)
                                    : rgb8(235, 240, 255);
    const double sigma = 0.55 + 0.6 * size * size;
    // Peak brightness b whatever the spread.
    soft_point(img, x, y, sigma, colour * static_cast<float>(b * 1.6));
    if (size > 0.985) soft_point(img, x, y, sigma * 4, colour * static_cast<float>(b * 0.08));
  }
}

void moon(Image& img) {
  const Mask m = disc(MOON.x, MOON.y, MOON_R, W, H);
  blend(img, m, [](int x, int y, float&) {
    const double dx = (x + 0.5 - MOON.x) / MOON_R, dy = (y + 0.5 - MOON.y) / MOON_R;
    const double z = std::sqrt(std::max(0.0, 1 - dx * dx - dy * dy));
    // Limb darkening, seas of darker grey, a finer speckle of craters.
    const double seas =
        smoothstep(0.5f, 0.63f, static_cast<float>(fbm(dx * 2.0 + 4, dy * 2.0 + 9, 3, 4, 0.5)));
    const double craters = fbm(dx * 12, dy * 12, 5, 3);
    Rgb c = mix(rgb8(255, 250, 236), rgb8(246, 236, 214), static_cast<float>(0.5 + 0.5 * dy));
    c = mix(c, rgb8(196, 204, 212), static_cast<float>(seas * 0.5));
    c = c * static_cast<float>(0.93 + 0.07 * craters);
    return c * static_cast<float>(0.78 + 0.22 * std::pow(z, 0.5));
  });
  // The bright inner corona, outside the disc only.
  Mask halo = grow(m, 60, W, H);
  blur(halo, 14);
  add(img, subtract(halo, m), rgb8(200, 212, 220), 0.35f);
}

// Thin streaks of cloud drifting past the moon, their edges silvered by it.
void clouds(Image& img) {
  struct Band {
    double y, half, x0, x1;
    std::uint32_t seed;
    float strength;
  };
  const std::array<Band, 3> bands{{{402, 26, 1080, 2000, 81, 0.85f},
                                   {448, 16, 1250, 1900, 82, 0.6f},
                                   {168, 20, 1680, 2000, 83, 0.5f}}};
  for (const Band& b : bands) {
    for (int y = static_cast<int>(b.y - 3 * b.half); y < b.y + 3 * b.half; ++y) {
      const double v = (y - b.y) / b.half;
      for (int x = static_cast<int>(b.x0); x < b.x1; ++x) {
        const float ends =
            smoothstep(static_cast<float>(b.x0), static_cast<float>(b.x0 + 260), x) *
            (1 - smoothstep(static_cast<float>(b.x1 - 200), static_cast<float>(b.x1), x));
        const double shape = fbm(x / 260.0, y / 22.0 + v * 0.4, b.seed, 5, 0.55);
        const float density = static_cast<float>(std::exp(-v * v)) * ends *
                              smoothstep(0.42f, 0.72f, static_cast<float>(shape));
        if (density <= 0) continue;
        const float light = std::min(1.0f, moon_glow(x, y) * 1.4f);
        // Thin parts glow, thick parts stay dark against the moon.
        const Rgb c = mix(rgb8(22, 40, 56), rgb8(200, 210, 214), light * (1 - 0.6f * density));
        Rgb& p = img.at(x, y);
        p = mix(p, c, density * b.strength);
      }
    }
  }
}

double far_crest(double x) {
  const double rise = 0.22 + 0.78 * smoothstep(450, 1150, static_cast<float>(x));
  return 790 - 430 * rise * ridged(x / 520 + 3.1, 11) - 16 * fbm(x / 50, 2, 12, 3);
}

double mid_crest(double x) {
  const double rise = 0.3 + 0.7 * smoothstep(450, 1100, static_cast<float>(x));
  return 880 - 200 * rise * ridged(x / 380 + 7.7, 23, 5) - 10 * fbm(x / 40, 5, 24, 3);
}

double crag_crest(double x) {
  // A steep cliff on the left, a broken, stepped slope on the right.
  const float fx = static_cast<float>(x);
  const double cliff = smoothstep(1150, 1265, fx);
  const double slope = 1 - smoothstep(1700, 1990, fx);
  const double steps = 0.06 * std::sin(x / 23) * (1 - slope) * slope * 4;
  const double up = std::min(cliff, slope) + steps;
  const double rock = 30 * (fbm(x / 40, 1, 31, 4) - 0.5) + 10 * (fbm(x / 8, 3, 32, 2) - 0.5);
  const double edge = 1 - std::abs(2 * std::min(cliff, slope) - 1);  // most broken mid-slope
  return WATER + 6 - 195 * up + rock * (0.25 + edge);
}

// The rock the castle stands on: dark stone, faintly streaked, lit along its edges.
Rgb stone(int x, int y) {
  const Rgb c = mix(rgb8(12, 27, 40), rgb8(6, 16, 26), smoothstep(780, 980, y));
  const double strata = fbm(x / 90.0, y / 14.0, 71, 4);
  const double cracks = fbm(x / 18.0, y / 30.0, 72, 3);
  return c * static_cast<float>(0.82 + 0.3 * strata + 0.12 * cracks) +
         MOONLIGHT * (moon_glow(x, y) * 0.05f);
}

void crag(Image& img) {
  const Path shape = under(crag_crest, 1040, 2000, WATER + 20);
  blend(img, fill(shape, W, H), [](int x, int y, float&) { return stone(x, y); });
  rim_light(img, {shape}, 0.8f);
}

// The front lip of the rock, hiding the foot of the castle's walls.
void ledge(Image& img) {
  const Path shape = under(
      [](double x) {
        const double hump = std::sin((x - 1220) / 560 * std::numbers::pi);
        return 862 - 26 * hump + 90 * std::pow(1 - hump, 4) + 14 * (fbm(x / 30, 4, 73, 3) - 0.5);
      },
      1220, 1780, WATER + 20);
  blend(img, fill(shape, W, H), [](int x, int y, float&) { return stone(x, y); });
  rim_light(img, {shape}, 0.3f, 1.5);
}

void mist(Image& img, double centre, double half_height, float strength, std::uint32_t seed,
          Rgb colour) {
  const int y0 = std::max(0, static_cast<int>(centre - half_height * 2));
  const int y1 = std::min(H, static_cast<int>(centre + half_height * 2));
  for (int y = y0; y < y1; ++y) {
    const double v = (y - centre) / half_height;
    const double band = std::exp(-v * v);
    for (int x = 0; x < W; ++x) {
      const double wisps = fbm(x / 320.0, y / 46.0, seed, 5, 0.55);
      // Thicker towards the moonlit right.
      const double side = 0.35 + 0.65 * smoothstep(600, 1500, static_cast<float>(x));
      const float a = static_cast<float>(band * smoothstep(0.3f, 0.8f, static_cast<float>(wisps)) *
                                         side * strength);
      Rgb& c = img.at(x, y);
      c = mix(c, colour + MOONLIGHT * (moon_glow(x, y) * 0.4f), a);
    }
  }
}

void layer(Image& img, const std::vector<Path>& shape, Rgb top, Rgb bottom, double y_top,
           double y_bottom, float rim) {
  blend(img, fill(shape, W, H), [&](int, int y, float&) {
    return mix(top, bottom, smoothstep(static_cast<float>(y_top), static_cast<float>(y_bottom), y));
  });
  if (rim > 0) rim_light(img, shape, rim);
}
void layer(Image& img, const Path& shape, Rgb top, Rgb bottom, double y_top, double y_bottom,
           float rim) {
  layer(img, std::vector<Path>{shape}, top, bottom, y_top, y_bottom, rim);
}

void pine(std::vector<Path>& out, double x, double ground, double height, double width);

// The wooded hills between the far range and the lake.
void mid_hills(Image& img) {
  std::vector<Path> shape{under(mid_crest, 0, W, WATER + 20)};
  Random rng(3303);
  for (double x = 420; x < W; x += rng.range(5, 16)) {
    const double h = rng.range(12, 30) * (0.6 + 0.4 * smoothstep(400, 1000, static_cast<float>(x)));
    pine(shape, x, mid_crest(x) + 4, h, h * 0.42);
  }
  layer(img, shape, rgb8(13, 31, 46), rgb8(22, 46, 62), 700, 980, 0.55f);
}

// A conical roof with slightly hollow sides, from the eaves at `eaves` up to the tip.
Path roof(double cx, double half, double eaves, double height) {
  Path p;
  constexpr int steps = 24;
  for (int i = 0; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    p.push_back({cx - half * std::pow(1 - t, 1.5), eaves - height * t});
  }
  for (int i = steps - 1; i >= 0; --i) {
    const double t = static_cast<double>(i) / steps;
    p.push_back({cx + half * std::pow(1 - t, 1.5), eaves - height * t});
  }
  return p;
}

struct Tower {
  double cx, w, top, roof, overhang;
};

void castle(Image& img) {
  constexpr double base = 860;
  const std::array<Tower, 6> towers{{{1250, 40, 700, 0, 0},
                                     {1318, 62, 588, 108, 8},
                                     {1480, 90, 468, 150, 11},
                                     {1553, 30, 548, 58, 5},
                                     {1652, 70, 606, 116, 8},
                                     {1724, 44, 702, 66, 6}}};
  std::vector<Path> shape;
  // Curtain walls with battlements.
  shape.push_back(rect(1236, 748, 500, base - 748));
  for (double x = 1236; x < 1730; x += 17) shape.push_back(rect(x, 736, 10, 14));
  // The great hall with its gabled roof.
  shape.push_back(rect(1352, 650, 262, base - 650));
  shape.push_back({{1344, 654}, {1622, 654}, {1483, 590}});
  for (const Tower& t : towers) {
    shape.push_back(rect(t.cx - t.w / 2, t.top, t.w, base - t.top));
    if (t.roof > 0) {
      shape.push_back(
          rect(t.cx - t.w / 2 - t.overhang * 0.45, t.top - 5, t.w + t.overhang * 0.9, 7));
      shape.push_back(roof(t.cx, t.w / 2 + t.overhang, t.top + 1, t.roof));
      shape.push_back(rect(t.cx - 1, t.top - t.roof - 16, 2, 18));  // the finial
    } else {
      for (int k = 0; k < 3; ++k)
        shape.push_back(rect(t.cx - t.w / 2 + k * (t.w - 9) / 2 - 1, t.top - 11, 11, 12));
      shape.push_back(rect(t.cx - t.w / 2 - 3, t.top - 2, t.w + 6, 6));
    }
  }
  // Pennants on the keep and the right tower, flying away from the moon's side.
  shape.push_back({{1481, 318}, {1481, 300}, {1512, 306}});
  shape.push_back({{1653, 476}, {1653, 462}, {1678, 467}});

  const Mask body = fill(shape, W, H);
  blend(img, body, [](int x, int y, float&) {
    const Rgb c = mix(rgb8(14, 30, 44), rgb8(6, 15, 24), smoothstep(430, 840, y));
    // A touch of the moon's blue on the walls facing it.
    return c + rgb8(10, 16, 20) * (moon_glow(x, y) * 0.5f);
  });
  rim_light(img, shape, 0.9f, 2.0);

  // Lit windows glow warm; a few stay dark.
  const std::vector<Path> lit{arch(1473, 520, 14, 28), arch(1473, 598, 14, 28),
                              arch(1312, 640, 12, 24), arch(1372, 694, 12, 24),
                              arch(1398, 694, 12, 24), arch(1566, 694, 12, 24),
                              arch(1646, 662, 12, 24), arch(1549, 586, 8, 16),
                              arch(1460, 726, 10, 18), arch(1720, 732, 9, 16)};
  const std::vector<Path> dark{arch(1592, 694, 12, 24), arch(1654, 730, 9, 16),
                               arch(1246, 742, 9, 16), arch(1500, 726, 10, 18)};
  blend(img, fill(dark, W, H), rgb8(4, 10, 16));
  Mask windows = fill(lit, W, H);
  blend(img, windows, [](int, int y, float&) {
    return mix(rgb8(255, 214, 140), rgb8(255, 186, 98), smoothstep(500, 800, y));
  });
  Mask near = grow(windows, 40, W, H);
  Mask wide = near;
  blur(near, 4);
  blur(wide, 14);
  add(img, subtract(near, windows), WINDOW, 0.45f);
  add(img, wide, WINDOW, 0.3f);
  // The gate, darker than the wall.
  blend(img, fill(arch(1466, 800, 34, 40), W, H), rgb8(3, 8, 13));
}

void pine(std::vector<Path>& out, double x, double ground, double height, double width) {
  constexpr int tiers = 7;
  Path p{{x - 1.5, ground}, {x - 1.5, ground - height * 0.12}};
  for (int i = 0; i < tiers; ++i) {
    const double t = static_cast<double>(i) / tiers;
    const double y = ground - height * (0.12 + 0.88 * t);
    const double half = width * (1 - t) * 0.5;
    p.push_back({x - half, y});
    p.push_back({x - half * 0.35, y - height * 0.88 / tiers * 0.9});
  }
  p.push_back({x, ground - height});
  for (int i = tiers - 1; i >= 0; --i) {
    const double t = static_cast<double>(i) / tiers;
    const double y = ground - height * (0.12 + 0.88 * t);
    const double half = width * (1 - t) * 0.5;
    p.push_back({x + half * 0.35, y - height * 0.88 / tiers * 0.9});
    p.push_back({x + half, y});
  }
  p.push_back({x + 1.5, ground - height * 0.12});
  p.push_back({x + 1.5, ground});
  out.push_back(p);
}

void lake(Image& img) {
  const int top = static_cast<int>(WATER);
  const Image above = img;
  for (int y = top; y < H; ++y) {
    const double depth = (y - WATER) / (H - WATER);
    for (int x = 0; x < W; ++x) {
      const double ripple = 5 * depth * std::sin(y * 0.9 + 6 * fbm(x / 90.0, y / 9.0, 41, 3));
      const int sx = std::clamp(static_cast<int>(x + ripple), 0, W - 1);
      const int sy = std::clamp(static_cast<int>(2 * WATER - y - 1), 0, H - 1);
      const Rgb mirrored = above.at(sx, sy);
      const Rgb deep = rgb8(4, 14, 24);
      // Long, low swells darken and lighten the mirror image.
      const float swell = static_cast<float>(0.8 + 0.35 * fbm(x / 240.0, y / 3.5, 42, 3));
      img.at(x, y) = mix(mirrored * (0.62f * swell), deep, static_cast<float>(0.25 + 0.5 * depth));
    }
  }
  // The moon's glitter path: thin bright streaks, in four strengths, wider further out.
  Random rng(975);
  for (int batch = 0; batch < 4; ++batch) {
    std::vector<Path> streaks;
    for (int i = 0; i < 260; ++i) {
      const double d = std::pow(rng.unit(), 1.25);
      const double y = WATER + 3 + d * (H - WATER);
      const double spread = 34 + 80 * d;
      const double x = MOON.x + (rng.unit() + rng.unit() + rng.unit() - 1.5) * spread;
      const double len =
          5 + rng.unit() * (12 + 44 * d) * (1 - 0.5 * std::abs(x - MOON.x) / (spread * 1.5));
      streaks.push_back(ellipse(x, y, len / 2, 0.5 + 0.9 * d, 16));
    }
    Mask glitter = grow(fill(streaks, W, H), 3, W, H);
    blur(glitter, 0.7f);
    const float gain = 0.9f - 0.2f * batch;
    for (int y = 0; y < glitter.h; ++y) {
      for (int x = 0; x < glitter.w; ++x) {
        const float g = glitter.a[static_cast<std::size_t>(y) * glitter.w + x];
        if (g <= 0) continue;
        const float fade = 1 - 0.6f * static_cast<float>((glitter.y0 + y - WATER) / (H - WATER));
        Rgb& c = img.at(glitter.x0 + x, glitter.y0 + y);
        c = c + rgb8(255, 244, 222) * (g * gain * fade);
      }
    }
  }
  // A thin bright line where the water meets the far shore.
  blend(img, fill(rect(1000, WATER - 0.5, 1000, 1.2), W, H), [](int x, int y, float& o) {
    o = 0.25f + moon_glow(x, y);
    return rgb8(120, 150, 165);
  });
}

void foreground(Image& img) {
  // The near shore on the left: one long, quiet slope under the panel.
  const Path left = under(
      [](double x) {
        const double t = x / 1180;
        return 880 + 250 * t * t + 7 * (fbm(x / 70, 8, 51, 3) - 0.5);
      },
      0, 1460, H + 40);
  layer(img, left, rgb8(7, 18, 28), rgb8(4, 11, 18), 880, 1200, 0);
  // The near shore on the right, low, with a few firs.
  std::vector<Path> right{under(
      [](double x) {
        const double t = (x - 1300) / 700;
        return 1206 - 80 * t * t + 8 * (fbm(x / 60, 2, 52, 3) - 0.5);
      },
      1300, W, H + 20)};
  pine(right, 1938, 1130, 250, 74);
  pine(right, 1978, 1126, 320, 86);
  pine(right, 1896, 1138, 170, 54);
  const Mask shore = fill(right, W, H);
  blend(img, shore, rgb8(4, 11, 18));
  // Trees framing the far left edge, beyond the panel.
  std::vector<Path> edge;
  pine(edge, 34, 900, 360, 96);
  pine(edge, 96, 905, 250, 70);
  blend(img, fill(edge, W, H), rgb8(4, 12, 19));
}

// Keeps the panel's area dark and even, so cream and gold texts read on it.
void quiet_panel(Image& img) {
  const Rgb shade = rgb8(5, 16, 27);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const float panel = panel_weight(x, y) * 0.72f;
      // A gentle vignette all round.
      const double vx = (x - 1200.0) / 1400, vy = (y - 560.0) / 900;
      const float vignette =
          smoothstep(0.55f, 1.25f, static_cast<float>(std::sqrt(vx * vx + vy * vy)));
      Rgb& c = img.at(x, y);
      c = mix(c, shade, panel);
      c = c * (1 - 0.45f * vignette);
    }
  }
}

void glow_text(Image& img, const Mask& text, float shadow, float glow) {
  Mask soft = grow(text, 50, W, H);
  Mask dark = soft;
  blur(dark, 7);
  Mask offset(dark.x0 + 3, dark.y0 + 5, dark.w, dark.h);
  offset.a = dark.a;
  blend(img, grow(offset, 0, W, H), rgb8(0, 4, 10), shadow);
  blur(soft, 22);
  add(img, soft, GOLD, glow);
}

void title(Image& img, const Lettering& faces) {
  // The game's name, sized to span the panel's width and a little more.
  constexpr double left = 140, right = 980, baseline = 312;
  const std::string_view name = "QUILLMERE";
  const double tracking = 10;
  const double unit = faces.title.width(name, 100, tracking * 100 / 140);
  const double size = 100 * (right - left) / unit;
  const Mask big = faces.title.mask(name, size, tracking, left, baseline, W, H);
  glow_text(img, big, 0.75f, 0.22f);
  const double cap = size * 0.66;  // cap height of the face
  blend(img, big, [&](int, int y, float&) {
    const float t = smoothstep(static_cast<float>(baseline - cap), static_cast<float>(baseline), y);
    return t < 0.5f ? mix(CREAM, GOLD, t * 2) : mix(GOLD, rgb8(222, 164, 84), (t - 0.5f) * 2);
  });
  // A fine highlight along the upper edges of the letters.
  Mask lower = faces.title.mask(name, size, tracking, left, baseline + 2, W, H);
  add(img, subtract(big, lower), rgb8(255, 250, 235), 0.35f);

  // The studio's name above it, spaced wide, with rules either side of a small star.
  const std::string_view studio = "FERROW";
  const double s_size = 46, s_track = 21, s_base = 132;
  const Mask small = faces.studio.mask(studio, s_size, s_track, left + 4, s_base, W, H);
  glow_text(img, small, 0.6f, 0.12f);
  blend(img, small, GOLD);
  const double s_end = left + 4 + faces.studio.width(studio, s_size, s_track);
  const double rule_y = s_base - s_size * 0.33;
  blend(img, fill(rect(s_end + 26, rule_y - 1, right - s_end - 26, 2), W, H),
        [&](int x, int, float& o) {
          o = 0.85f *
              (1 - smoothstep(static_cast<float>(s_end + 120), static_cast<float>(right), x));
          return GOLD;
        });
  // Beneath the title, a rule fading out to the right.
  blend(img, fill(rect(left + 4, baseline + 34, right - left - 4, 2), W, H),
        [&](int x, int, float& o) {
          o = 0.8f * (1 - smoothstep(static_cast<float>(left + 200), static_cast<float>(right), x));
          return GOLD;
        });
  blend(img,
        fill(Path{{left + 4, baseline + 35},
                  {left + 14, baseline + 28},
                  {left + 24, baseline + 35},
                  {left + 14, baseline + 42}},
             W, H),
        GOLD);
}

// A four-pointed star with hollow sides: rays of length `ray` along the axes.
Path sparkle_shape(double cx, double cy, double ray) {
  Path p;
  constexpr int per_side = 10;
  for (int k = 0; k < 4; ++k) {
    const double a0 = k * std::numbers::pi / 2, a1 = a0 + std::numbers::pi / 2;
    for (int i = 0; i < per_side; ++i) {
      // From one tip to the next along a curve pulled in towards the centre.
      const double t = static_cast<double>(i) / per_side;
      const double r = ray * (std::pow(std::abs(2 * t - 1), 2.6) * 0.92 + 0.08);
      const double a = a0 + (a1 - a0) * t;
      p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
  }
  return p;
}

void sparkles(Image& img) {
  for (const Pt& c : STAR_CENTRES) {
    const double x = c.x * 2, y = c.y * 2;
    Mask star = grow(fill(sparkle_shape(x, y, 15), W, H), 30, W, H);
    Mask glow = star;
    blur(glow, 5);
    add(img, glow, GOLD, 0.9f);
    blend(img, star, GOLD);
    soft_point(img, x, y, 1.6, rgb8(255, 246, 220) * 0.7f);
  }
}

}  // namespace

Image backdrop(const Lettering& faces) {
  Image img(W, H);
  sky(img);
  stars(img);
  moon(img);
  clouds(img);
  layer(img, under(far_crest, 0, W, WATER + 20), rgb8(30, 60, 82), rgb8(42, 76, 94), 420, 900,
        0.9f);
  mist(img, 790, 40, 0.45f, 61, rgb8(58, 88, 106));
  mid_hills(img);
  mist(img, 905, 34, 0.6f, 62, rgb8(56, 86, 104));
  crag(img);
  castle(img);
  ledge(img);
  mist(img, 952, 26, 0.8f, 63, rgb8(66, 96, 114));
  lake(img);
  mist(img, 985, 14, 0.55f, 64, rgb8(58, 86, 102));
  foreground(img);
  quiet_panel(img);
  title(img, faces);
  sparkles(img);
  return img;
}

}  // namespace paint
