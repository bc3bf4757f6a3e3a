// Scanline coverage of polygons (nonzero winding, each path oriented alike), discs, box blurs and
// blending. Colours in an Image are premultiplied by its alpha, so painting over transparency and
// averaging for downsampling both stay correct.
#include "raster.hpp"

#include <numbers>

namespace paint {

namespace {

// Builds coverage masks from shapes, reshapes them and paints through them onto an Image. fill and
// disc clip their Mask window to the given picture size, and the blend and add functions index the
// picture straight from that window without checking, so a mask must be made for a picture no
// larger than the one painted. grow, blur and subtract work on masks before painting. An Edge runs
// from its upper end (xa, ya) to its lower end (xb, yb), with dir holding its winding sign.
struct Edge {
  double xa, ya, xb, yb;
  int dir;
};

}  // namespace

// Sweeps down the pixel rows with a list of active edges. On each of `sub` sample lines per row it
// finds the spans of nonzero winding and adds their exact horizontal coverage.
Mask fill(const std::vector<Path>& paths, int width, int height, int sub) {
  double minx = 1e30, miny = 1e30, maxx = -1e30, maxy = -1e30;
  std::vector<Edge> edges;
  for (const Path& p : paths) {
    // Every path counts the same way round, so overlapping parts add up instead of cancelling:
    // a list of paths is their union.
    double area = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const Pt a = p[i], b = p[(i + 1) % p.size()];
      area += a.x * b.y - b.x * a.y;
    }
    // The sign of the shoelace sum gives the path's orientation; multiplying by it makes all paths
    // wind alike.
    const int turn = area < 0 ? -1 : 1;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const Pt a = p[i], b = p[(i + 1) % p.size()];
      minx = std::min(minx, a.x);
      maxx = std::max(maxx, a.x);
      miny = std::min(miny, a.y);
      maxy = std::max(maxy, a.y);
      // A horizontal edge never crosses a sample line, and would divide by zero in the crossing
      // formula.
      if (a.y == b.y) continue;
      if (a.y < b.y)
        edges.push_back({a.x, a.y, b.x, b.y, turn});
      else
        edges.push_back({b.x, b.y, a.x, a.y, -turn});
    }
  }
  const int x0 = std::max(0, static_cast<int>(std::floor(minx)));
  const int y0 = std::max(0, static_cast<int>(std::floor(miny)));
  const int x1 = std::min(width, static_cast<int>(std::ceil(maxx)) + 1);
  const int y1 = std::min(height, static_cast<int>(std::ceil(maxy)) + 1);
  Mask m(x0, y0, x1 - x0, y1 - y0);
  if (m.w == 0 || m.h == 0) return m;

  // Sorting by top lets `next` move forward only, so each edge is activated at most once.
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.ya < b.ya; });
  std::vector<const Edge*> active;
  std::size_t next = 0;
  // A span clamped to the right border ends at index m.w, so the arrays must reach past the last
  // pixel.
  std::vector<float> direct(m.w + 2), run(m.w + 2);
  std::vector<std::pair<double, int>> cross;
  const float weight = 1.0f / sub;

  for (int py = y0; py < y1; ++py) {
    std::erase_if(active, [py](const Edge* e) { return e->yb <= py; });
    while (next < edges.size() && edges[next].ya < py + 1) {
      if (edges[next].yb > py) active.push_back(&edges[next]);
      ++next;
    }
    std::fill(direct.begin(), direct.end(), 0.0f);
    std::fill(run.begin(), run.end(), 0.0f);
    for (int k = 0; k < sub; ++k) {
      const double sy = py + (k + 0.5) / sub;
      cross.clear();
      for (const Edge* e : active) {
        // The half-open test counts a vertex shared by two edges once, not twice.
        if (sy < e->ya || sy >= e->yb) continue;
        cross.emplace_back(e->xa + (sy - e->ya) * (e->xb - e->xa) / (e->yb - e->ya), e->dir);
      }
      std::sort(cross.begin(), cross.end());
      int wind = 0;
      double start = 0;
      for (const auto& [x, dir] : cross) {
        const int before = wind;
        wind += dir;
        // A span opens when the winding leaves zero and closes only on its return, so overlapping
        // paths merge into one span.
        if (before == 0 && wind != 0) start = x;
        if (before == 0 || wind != 0) continue;
        const double a = std::clamp(start, double(x0), double(x1)) - x0;
        const double b = std::clamp(x, double(x0), double(x1)) - x0;
        if (b <= a) continue;
        const int ia = static_cast<int>(a), ib = static_cast<int>(b);
        if (ia == ib) {
          direct[ia] += static_cast<float>((b - a) * weight);
          continue;
        }
        // For a span from 2.25 to 5.5, pixel 2 gets 0.75 of the weight and pixel 5 gets 0.5, while
        // run adds the weight at 3 and takes it off at 5, covering 3 and 4 in full.
        direct[ia] += static_cast<float>((ia + 1 - a) * weight);
        run[ia + 1] += weight;
        run[ib] -= weight;
        direct[ib] += static_cast<float>((b - ib) * weight);
      }
    }
    float level = 0;
    for (int x = 0; x < m.w; ++x) {
      // The running sum turns the start and stop marks into full coverage for the pixels between
      // them.
      level += run[x];
      m.at(x, py - y0) = clamp01(level + direct[x]);
    }
  }
  return m;
}

Mask disc(double cx, double cy, double r, int width, int height) {
  const int x0 = std::max(0, static_cast<int>(std::floor(cx - r - 1)));
  const int y0 = std::max(0, static_cast<int>(std::floor(cy - r - 1)));
  const int x1 = std::min(width, static_cast<int>(std::ceil(cx + r + 2)));
  const int y1 = std::min(height, static_cast<int>(std::ceil(cy + r + 2)));
  Mask m(x0, y0, x1 - x0, y1 - y0);
  // Four by four samples: exact enough for the smallest icon discs.
  for (int y = 0; y < m.h; ++y) {
    for (int x = 0; x < m.w; ++x) {
      int inside = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const double dx = x0 + x + (sx + 0.5) / 4 - cx, dy = y0 + y + (sy + 0.5) / 4 - cy;
          inside += dx * dx + dy * dy <= r * r;
        }
      }
      m.at(x, y) = inside / 16.0f;
    }
  }
  return m;
}

// blur cannot spread past the mask's window, so widen it with this first. Added pixels read as 0
// through get.
Mask grow(const Mask& m, int margin, int width, int height) {
  const int x0 = std::max(0, m.x0 - margin), y0 = std::max(0, m.y0 - margin);
  const int x1 = std::min(width, m.x0 + m.w + margin), y1 = std::min(height, m.y0 + m.h + margin);
  Mask out(x0, y0, x1 - x0, y1 - y0);
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) out.at(x, y) = m.get(x0 + x, y0 + y);
  return out;
}

namespace {

// Averages 2r + 1 neighbours along each line with a sliding sum, so the cost does not depend on r.
// `stride` steps within a line and `line_stride` between lines, which lets one routine do rows and
// columns. Samples beyond the ends count as 0, so coverage fades at the window's border.
void box_pass(std::vector<float>& data, int count, int stride, int lines, int line_stride, int r) {
  std::vector<float> src(count);
  const float norm = 1.0f / (2 * r + 1);
  for (int l = 0; l < lines; ++l) {
    float* base = data.data() + static_cast<std::size_t>(l) * line_stride;
    // The line is copied because the results overwrite it while the old values are still needed.
    for (int i = 0; i < count; ++i) src[i] = base[static_cast<std::size_t>(i) * stride];
    float sum = 0;
    for (int i = 0; i <= std::min(r, count - 1); ++i) sum += src[i];
    for (int i = 0; i < count; ++i) {
      base[static_cast<std::size_t>(i) * stride] = sum * norm;
      // With r = 1, after writing index 1 the sum gains src[3] and loses src[0].
      const int add = i + r + 1, drop = i - r;
      if (add < count) sum += src[add];
      if (drop >= 0) sum -= src[drop];
    }
  }
}

}  // namespace

void blur(Mask& m, float radius) {
  // Three box passes of half width r have the variance r (r + 1) of a Gaussian.
  const int r =
      std::max(1, static_cast<int>(std::lround((std::sqrt(4 * radius * radius + 1) - 1) / 2)));
  for (int pass = 0; pass < 3; ++pass) {
    box_pass(m.a, m.w, 1, m.h, m.w, r);
    box_pass(m.a, m.h, m.w, m.w, 1, r);
  }
}

// The result keeps a's window; where b's window does not reach, b reads 0 and a stays unchanged.
Mask subtract(const Mask& a, const Mask& b) {
  Mask out = a;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) out.at(x, y) *= 1 - b.get(a.x0 + x, a.y0 + y);
  return out;
}

Path rect(double x, double y, double w, double h) {
  return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

Path ellipse(double cx, double cy, double rx, double ry, int steps) {
  Path p;
  // Stops short of the full turn, since a Path closes itself.
  for (int i = 0; i < steps; ++i) {
    const double a = 2 * std::numbers::pi * i / steps;
    p.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  return p;
}

// The height h includes the round top, whose radius is w / 2, so h should be at least that.
Path arch(double x, double y, double w, double h) {
  const double r = w / 2;
  Path p{{x, y + h}, {x, y + r}};
  for (int i = 1; i < 16; ++i) {
    // Angles from pi to 2 pi pass over the top, as y points down. The two ends are left out
    // because they are added as exact points.
    const double a = std::numbers::pi + std::numbers::pi * i / 16;
    p.push_back({x + r + r * std::cos(a), y + r + r * std::sin(a)});
  }
  p.push_back({x + w, y + r});
  p.push_back({x + w, y + h});
  return p;
}

void append(std::vector<Path>& to, const std::vector<Path>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Takes a straight colour and premultiplies it by a. Half coverage over an empty pixel stores half
// the colour with alpha 0.5; a second such pass brings alpha to 0.75.
void blend(Image& img, const Mask& m, Rgb colour, float opacity) {
  for (int y = 0; y < m.h; ++y) {
    for (int x = 0; x < m.w; ++x) {
      const float a = m.a[static_cast<std::size_t>(y) * m.w + x] * opacity;
      if (a <= 0) continue;
      const std::size_t i = static_cast<std::size_t>(m.y0 + y) * img.w + m.x0 + x;
      img.px[i] = img.px[i] * (1 - a) + colour * a;
      img.alpha[i] = img.alpha[i] * (1 - a) + a;
    }
  }
}

void blend(Image& img, const Mask& m, const Shader& shader) {
  for (int y = 0; y < m.h; ++y) {
    for (int x = 0; x < m.w; ++x) {
      float a = m.a[static_cast<std::size_t>(y) * m.w + x];
      if (a <= 0) continue;
      // Starts at 1, so a shader that leaves the opacity alone paints at full mask coverage.
      float extra = 1;
      const Rgb c = shader(m.x0 + x, m.y0 + y, extra);
      a *= clamp01(extra);
      const std::size_t i = static_cast<std::size_t>(m.y0 + y) * img.w + m.x0 + x;
      img.px[i] = img.px[i] * (1 - a) + c * a;
      img.alpha[i] = img.alpha[i] * (1 - a) + a;
    }
  }
}

// Leaves alpha as it is and does not cap the sum, so colours may exceed 1 until to_bytes clamps
// them.
void add(Image& img, const Mask& m, Rgb colour, float gain) {
  for (int y = 0; y < m.h; ++y) {
    for (int x = 0; x < m.w; ++x) {
      const float a = m.a[static_cast<std::size_t>(y) * m.w + x] * gain;
      if (a <= 0) continue;
      Rgb& p = img.at(m.x0 + x, m.y0 + y);
      p = p + colour * a;
    }
  }
}

// Plain averages suffice because colours are premultiplied: one opaque red pixel among three empty
// ones gives a quarter red at alpha 0.25, which is still pure red when divided out. Rows and
// columns left over after dividing by `factor` are dropped.
Image downsample(const Image& big, int factor) {
  Image out(big.w / factor, big.h / factor);
  const float n = static_cast<float>(factor * factor);
  for (int y = 0; y < out.h; ++y) {
    for (int x = 0; x < out.w; ++x) {
      Rgb sum;
      float a = 0;
      for (int sy = 0; sy < factor; ++sy) {
        for (int sx = 0; sx < factor; ++sx) {
          sum = sum + big.at(x * factor + sx, y * factor + sy);
          a += big.alpha[static_cast<std::size_t>(y * factor + sy) * big.w + x * factor + sx];
        }
      }
      out.at(x, y) = sum * (1 / n);
      out.alpha[static_cast<std::size_t>(y) * out.w + x] = a / n;
    }
  }
  return out;
}

}  // namespace paint
