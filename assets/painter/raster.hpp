// The painter's drawing core: a float RGB(A) picture, antialiased coverage masks of polygons and
// circles, blurs and blending. Everything is in pixels, y downward, pixel centres at +0.5.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace paint {

struct Rgb {
  float r = 0, g = 0, b = 0;
};

inline Rgb rgb8(int r, int g, int b) {
  return {r / 255.0f, g / 255.0f, b / 255.0f};
}
inline Rgb mix(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
inline Rgb operator*(Rgb a, float k) {
  return {a.r * k, a.g * k, a.b * k};
}
inline Rgb operator+(Rgb a, Rgb b) {
  return {a.r + b.r, a.g + b.g, a.b + b.b};
}

inline float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}
inline float smoothstep(float e0, float e1, float v) {
  const float t = clamp01((v - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// A picture of float colours with a coverage (alpha) channel; alpha stays 1 for the backdrop.
struct Image {
  int w = 0, h = 0;
  std::vector<Rgb> px;
  std::vector<float> alpha;

  Image(int width, int height)
      : w(width), h(height), px(width * height), alpha(width * height, 0) {}
  Rgb& at(int x, int y) { return px[static_cast<std::size_t>(y) * w + x]; }
  const Rgb& at(int x, int y) const { return px[static_cast<std::size_t>(y) * w + x]; }
};

// Coverage 0..1 over a window of the picture.
struct Mask {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  std::vector<float> a;

  Mask() = default;
  Mask(int x, int y, int width, int height)
      : x0(x), y0(y), w(std::max(width, 0)), h(std::max(height, 0)), a(w * h, 0.0f) {}
  float& at(int x, int y) { return a[static_cast<std::size_t>(y) * w + x]; }
  float get(int px, int py) const {
    const int x = px - x0, y = py - y0;
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return a[static_cast<std::size_t>(y) * w + x];
  }
};

struct Pt {
  double x = 0, y = 0;
};
using Path = std::vector<Pt>;  // a closed polygon; the last point joins the first

// Coverage of the union of the polygons (each counted the same way round, nonzero winding),
// exact across and `sub` samples down each pixel, clipped to a picture of width x height.
Mask fill(const std::vector<Path>& paths, int width, int height, int sub = 16);
inline Mask fill(const Path& path, int width, int height, int sub = 16) {
  return fill(std::vector<Path>{path}, width, height, sub);
}

// An antialiased disc.
Mask disc(double cx, double cy, double r, int width, int height);

// Elementwise combinations of masks on the picture's full area.
Mask grow(const Mask& m, int margin, int width, int height);  // the same mask with a wider window
void blur(Mask& m, float radius);                             // three box passes (about Gaussian)
Mask subtract(const Mask& a, const Mask& b);                  // a * (1 - b)

// Shapes helpers.
Path rect(double x, double y, double w, double h);
Path ellipse(double cx, double cy, double rx, double ry, int steps = 96);
Path arch(double x, double y, double w, double h);  // a window: rectangle with a round top
void append(std::vector<Path>& to, const std::vector<Path>& from);

// Paints `colour` over the picture through the mask, scaled by `opacity`.
void blend(Image& img, const Mask& m, Rgb colour, float opacity = 1);
// Same, with a colour (and extra opacity in [0, 1]) that depends on the pixel.
using Shader = std::function<Rgb(int x, int y, float& opacity)>;
void blend(Image& img, const Mask& m, const Shader& shader);
// Adds light: colour * mask * gain.
void add(Image& img, const Mask& m, Rgb colour, float gain = 1);

// Lowers an image of `factor` times the size by averaging factor x factor blocks, colours weighted
// by coverage so that edges against transparency keep their colour (straight alpha).
Image downsample(const Image& big, int factor);

}  // namespace paint
