// studio: the studio splash. The wordmark rises letter by letter, a comet flies up along a curve
// leaving a gold stroke, and the picture fades out. Shapes only, so it needs no Art.
#include "screen/studio.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "screen/draw.hpp"
#include "screen/palette.hpp"
#include "screen/wordmark.hpp"

namespace launcher::screen {

namespace {

using gfx::Vec2;

constexpr std::uint8_t byte_of(float channel) {
  return static_cast<std::uint8_t>(channel * 255.0f + 0.5f);
}

// Blocks are a touch warmer than Cream.
constexpr gfx::Colour BLOCK{255, 243, 212};
// The fade is given in float RGB; in bytes it lands next to Night.
constexpr gfx::Colour FADE{byte_of(0.031f), byte_of(0.106f), byte_of(0.165f)};

// Blocks overlap their neighbours by a quarter unit so the letters show no seams.
constexpr float PITCH_X = 16, PITCH_Y = 17, BLOCK_W = 16.25f, BLOCK_H = 17.25f;

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// The comet's path from the lower left (s = 0) to the upper right (s = 1). 3.14, not pi.
Vec2 comet(float s) {
  return {226 + 525 * s, 367 + 24 * std::sin(3.14f * s) - 171 * std::pow(s, 6.0f)};
}

}  // namespace

void studio(gfx::Canvas& c, float window_w, float window_h, float t) {
  c.clear(palette::NIGHT);
  c.set_camera(gfx::Camera::fitted(window_w, window_h));

  const float n = static_cast<float>(WORDMARK_NAME.size());
  const float x0 = 508 - 48 * n;
  for (std::size_t i = 0; i < WORDMARK_GLYPHS.size(); ++i) {
    const float letter = static_cast<float>(i);
    const float p = clamp01((t - 0.082f * letter) * 2.8f);
    const float o = 38 * std::pow(1 - p, 3.0f) - 4 * std::sin(std::numbers::pi_v<float> * p);
    const gfx::Colour colour = BLOCK.with_alpha(p);
    for (int j = 0; j < 8; ++j) {
      const std::uint8_t row = WORDMARK_GLYPHS[i][static_cast<std::size_t>(j)];
      for (int col = 0; col < 5; ++col) {
        if (((row >> (4 - col)) & 1) == 0) continue;
        c.fill_rect({x0 + (6 * letter + static_cast<float>(col)) * PITCH_X,
                     218 + PITCH_Y * static_cast<float>(j) + o, BLOCK_W, BLOCK_H},
                    colour);
      }
    }
  }

  const float q = clamp01((t - 0.26f) * 1.4f);
  for (int k = 0; k < 80; ++k) {
    const float kf = static_cast<float>(k);
    c.line(comet(q * kf / 80), comet(q * (kf + 1) / 80), 1 + 4 * std::sin(kf / 80), palette::GOLD);
  }
  const Vec2 head = comet(q);
  star(c, head.x, head.y, (26 + 3 * std::sin(7 * t)) * q);

  c.reset_camera();
  c.fill_rect({0, 0, window_w, window_h}, FADE.with_alpha((t - 1.75f) / 0.35f));
}

}  // namespace launcher::screen
