// Canvas: the 2D drawing surface the screens paint on. Abstract, so that the screens can be
// tested by recording their calls; the window's SDL canvas is the real one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "gfx/font.hpp"
#include "gfx/layer.hpp"
#include "gfx/texture.hpp"

namespace launcher::gfx {

// 8-bit RGBA, straight alpha.
struct Colour {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;

  // The same colour with alpha from 0 to 1 (clamped), for fades.
  constexpr Colour with_alpha(float alpha) const {
    const float clamped = alpha < 0 ? 0.0f : (alpha > 1 ? 1.0f : alpha);
    return Colour{r, g, b, static_cast<std::uint8_t>(clamped * 255.0f + 0.5f)};
  }
  friend constexpr bool operator==(const Colour&, const Colour&) = default;
};

inline constexpr Colour WHITE{255, 255, 255, 255};

struct Vec2 {
  float x = 0, y = 0;
  friend constexpr bool operator==(const Vec2&, const Vec2&) = default;
};

// (x, y) is the top left corner; y grows downward.
struct Rect {
  float x = 0, y = 0, w = 0, h = 0;

  // Edges count as inside.
  constexpr bool contains(Vec2 p) const {
    return x <= p.x && p.x <= x + w && y <= p.y && p.y <= y + h;
  }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// The design space every screen is laid out in, in design units.
inline constexpr float DESIGN_WIDTH = 1000;
inline constexpr float DESIGN_HEIGHT = 600;

// How the design space sits in a window: uniform scale, centred, spare room as margins.
struct Layout {
  float scale = 1;
  Vec2 margin;  // design units of spare room on each side, per axis
  friend constexpr bool operator==(const Layout&, const Layout&) = default;
};

// The fit of the design space into a window of this size (window units). A window of no size
// (minimised on some systems) keeps the design space as it is.
constexpr Layout fit(float width, float height) {
  const float scale = std::min(width / DESIGN_WIDTH, height / DESIGN_HEIGHT);
  if (!(scale > 0) || !(scale <= std::numeric_limits<float>::max())) return Layout{};
  return Layout{scale,
                {(width / scale - DESIGN_WIDTH) * 0.5f, (height / scale - DESIGN_HEIGHT) * 0.5f}};
}

// A 2D camera: a point p lands at normalised device coordinates ((p - centre) * zoom), where
// (-1, -1) is the window's top left corner and (1, 1) its bottom right (y downward).
struct Camera {
  Vec2 centre;
  Vec2 zoom;

  // The layout camera: the design space, widened by `margin` design units on each side, over
  // the whole window.
  static constexpr Camera layout(Vec2 margin) {
    constexpr Vec2 centre{DESIGN_WIDTH / 2, DESIGN_HEIGHT / 2};
    return Camera{centre, {1 / (centre.x + margin.x), 1 / (centre.y + margin.y)}};
  }
  // The same from the window size (in window units), through fit().
  static constexpr Camera fitted(float window_w, float window_h) {
    return layout(fit(window_w, window_h).margin);
  }
  friend constexpr bool operator==(const Camera&, const Camera&) = default;
};

// Text positions are the left end of the baseline. Text sizes are in the current camera's units
// (the em size); a font that is absent draws and measures with the built-in default font.
class Canvas {
 public:
  virtual ~Canvas() = default;

  virtual void set_camera(const Camera& camera) = 0;
  // Back to the default screen camera: window units, origin at the window's top left.
  virtual void reset_camera() = 0;

  // Fills the whole window, whatever the camera.
  virtual void clear(Colour colour) = 0;
  virtual void texture(const Texture& texture, Rect dest, Colour tint) = 0;
  virtual void fill_rect(Rect rect, Colour colour) = 0;
  // The outline lies inside the rectangle, `thickness` wide.
  virtual void outline_rect(Rect rect, float thickness, Colour colour) = 0;
  virtual void fill_triangle(Vec2 a, Vec2 b, Vec2 c, Colour colour) = 0;
  virtual void fill_circle(Vec2 centre, float radius, Colour colour) = 0;
  virtual void line(Vec2 from, Vec2 to, float thickness, Colour colour) = 0;
  // Draws UTF-8 `text` and returns its width (as measure gives it).
  virtual float text(const std::optional<Font>& font, float size, Vec2 baseline_left, Colour colour,
                     std::string_view text) = 0;
  virtual float measure(const std::optional<Font>& font, float size, std::string_view text) = 0;

  // Layers. begin_layer sends the drawing into `layer`, made (or made again) at the window's
  // drawable size, until end_layer; false, drawing staying on the window, where the canvas keeps
  // no layers. A canvas without layers says so by these defaults.
  virtual bool begin_layer(Layer& layer) {
    (void)layer;
    return false;
  }
  virtual void end_layer() {}
  // Whether `layer` holds a picture drawn at the window's present drawable size.
  virtual bool layer_current(const Layer& layer) const {
    (void)layer;
    return false;
  }
  // Covers the whole window with the layer's picture as it is (no blending, no scaling).
  virtual void show_layer(const Layer& layer) { (void)layer; }

 protected:
  Canvas() = default;
  Canvas(const Canvas&) = default;
  Canvas& operator=(const Canvas&) = default;
};

}  // namespace launcher::gfx
