// Deterministic randomness for the painter: the same numbers on every machine, so the pictures
// can be re-made byte for byte (the standard library's distributions differ between vendors).
#pragma once

#include <cmath>
#include <cstdint>

namespace paint {

// SplitMix64: a small generator with a fixed, documented output sequence.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  double range(double lo, double hi) { return lo + (hi - lo) * unit(); }

 private:
  std::uint64_t state_;
};

// A value in [0, 1) fixed by the integer lattice point and the seed.
inline double lattice(int x, int y, std::uint32_t seed) {
  std::uint64_t h = static_cast<std::uint32_t>(x) * 0x8DA6B343ull ^
                    static_cast<std::uint32_t>(y) * 0xD8163841ull ^ seed * 0xCB1AB31Full;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<double>(h & 0xFFFFFF) / 16777216.0;
}

// Smooth value noise in [0, 1).
inline double noise(double x, double y, std::uint32_t seed) {
  const double fx = std::floor(x), fy = std::floor(y);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  double tx = x - fx, ty = y - fy;
  tx = tx * tx * tx * (tx * (tx * 6 - 15) + 10);
  ty = ty * ty * ty * (ty * (ty * 6 - 15) + 10);
  const double a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
  const double c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Fractal sum of octaves, normalised to about [0, 1).
inline double fbm(double x, double y, std::uint32_t seed, int octaves = 5, double gain = 0.5) {
  double sum = 0, amp = 1, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amp * noise(x, y, seed + 101u * i);
    norm += amp;
    amp *= gain;
    x *= 2.03;
    y *= 2.03;
  }
  return sum / norm;
}

// Ridged octaves for mountain crests: sharp tops, soft valleys.
inline double ridged(double x, std::uint32_t seed, int octaves = 6) {
  double sum = 0, amp = 1, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    const double n = 1 - std::abs(noise(x, 0.5, seed + 57u * i) * 2 - 1);
    sum += amp * n * n;
    norm += amp;
    amp *= 0.5;
    x *= 2.1;
  }
  return sum / norm;
}

}  // namespace paint
