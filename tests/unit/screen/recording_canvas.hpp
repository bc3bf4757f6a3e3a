// A Canvas that records every call, with a simple text metric (half the size per character), so
// the screens' drawing can be checked call by call without a window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gfx/canvas.hpp"

namespace launcher::screen::testing {

enum class Op {
  Clear,
  Camera,
  ResetCamera,
  Texture,
  FillRect,
  OutlineRect,
  Triangle,
  Circle,
  Line,
  Text
};

struct Call {
  Op op;
  gfx::Colour colour{};
  gfx::Rect rect{};  // FillRect, OutlineRect, Texture
  float thickness = 0;
  gfx::Vec2 a{}, b{}, c{};  // Triangle corners; Line ends (a, b); Circle centre (a); Text (a)
  float radius = 0;
  const gfx::Font* font = nullptr;  // Text: the Font inside the optional, or null when absent
  float size = 0;
  std::string text{};
  gfx::Camera camera{};
  const gfx::Texture* texture = nullptr;
};

class RecordingCanvas final : public gfx::Canvas {
 public:
  std::vector<Call> calls;

  // Width of one character per unit of text size.
  static constexpr float ADVANCE = 0.5f;

  static float width_of(float size, std::string_view text) {
    float characters = 0;
    for (const char ch : text) {
      if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) characters += 1;
    }
    return characters * size * ADVANCE;
  }

  void set_camera(const gfx::Camera& camera) override {
    calls.push_back({.op = Op::Camera, .camera = camera});
  }
  void reset_camera() override { calls.push_back({.op = Op::ResetCamera}); }
  void clear(gfx::Colour colour) override { calls.push_back({.op = Op::Clear, .colour = colour}); }
  void texture(const gfx::Texture& texture, gfx::Rect dest, gfx::Colour tint) override {
    calls.push_back({.op = Op::Texture, .colour = tint, .rect = dest, .texture = &texture});
  }
  void fill_rect(gfx::Rect rect, gfx::Colour colour) override {
    calls.push_back({.op = Op::FillRect, .colour = colour, .rect = rect});
  }
  void outline_rect(gfx::Rect rect, float thickness, gfx::Colour colour) override {
    calls.push_back(
        {.op = Op::OutlineRect, .colour = colour, .rect = rect, .thickness = thickness});
  }
  void fill_triangle(gfx::Vec2 a, gfx::Vec2 b, gfx::Vec2 c, gfx::Colour colour) override {
    calls.push_back({.op = Op::Triangle, .colour = colour, .a = a, .b = b, .c = c});
  }
  void fill_circle(gfx::Vec2 centre, float radius, gfx::Colour colour) override {
    calls.push_back({.op = Op::Circle, .colour = colour, .a = centre, .radius = radius});
  }
  void line(gfx::Vec2 from, gfx::Vec2 to, float thickness, gfx::Colour colour) override {
    calls.push_back({.op = Op::Line, .colour = colour, .thickness = thickness, .a = from, .b = to});
  }
  float text(const std::optional<gfx::Font>& font, float size, gfx::Vec2 at, gfx::Colour colour,
             std::string_view text) override {
    calls.push_back({.op = Op::Text,
                     .colour = colour,
                     .a = at,
                     .font = font ? &*font : nullptr,
                     .size = size,
                     .text = std::string(text)});
    return width_of(size, text);
  }
  float measure(const std::optional<gfx::Font>&, float size, std::string_view text) override {
    return width_of(size, text);
  }

  std::vector<Call> of(Op op) const {
    std::vector<Call> out;
    for (const Call& call : calls) {
      if (call.op == op) out.push_back(call);
    }
    return out;
  }
  // The text call that drew exactly `text`, if any.
  std::optional<Call> text_call(std::string_view text) const {
    for (const Call& call : calls) {
      if (call.op == Op::Text && call.text == text) return call;
    }
    return std::nullopt;
  }
  // Index of the first call matching, or -1.
  template <typename Pred>
  int index_of(Pred pred) const {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (pred(calls[i])) return static_cast<int>(i);
    }
    return -1;
  }
};

}  // namespace launcher::screen::testing
