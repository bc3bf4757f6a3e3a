// draw: one frame of the launcher after the splash (backdrop, stars, one screen, footer), and
// the four-pointed star.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gfx/canvas.hpp"
#include "screen/art.hpp"
#include "screen/controls.hpp"

namespace launcher::screen {

struct Progress {
  std::string_view label;
  float fraction = 0;           // 0 or less: the amount done is unknown
  std::string_view transfer{};  // bytes, rate and time left beside the percentage, or empty
};

struct ReadyLine {
  std::string_view player;
  std::string_view version;
};

// The inputs of one frame, besides the art, in the frame loop's order.
struct DrawInputs {
  std::uint64_t build = 0;  // the launcher's build number, for the footer
  Control focus = Control::Username;
  std::string_view username;
  std::size_t password_len = 0;
  bool registering = false;
  std::size_t confirm_len = 0;
  bool remember = false;
  gfx::Vec2 margin;          // letterbox margin, design units
  gfx::Vec2 mouse;           // pointer, design units
  std::string_view message;  // empty: none
  std::optional<Progress> progress;
  std::optional<ReadyLine> ready;
};

// The screen shown: ready wins over progress, progress over the form.
enum class Screen { Ready, Progress, Form };
Screen screen_of(const DrawInputs& inputs);

// Draws one frame; `t` is the window clock in seconds (stars, caret and sliding block).
void draw(gfx::Canvas& canvas, const Art& art, const DrawInputs& inputs, float t);

// The same frames at a fraction of the cost: the parts that change only with the inputs or the
// window size (backdrop, panel, texts, footer) are drawn once into a layer and drawn again only
// when those change; each frame shows the layer and draws the moving parts over it (stars, caret,
// progress bar). The pixels are those of draw(). One per window, kept across frames.
class Scene {
 public:
  void draw(gfx::Canvas& canvas, const Art& art, const DrawInputs& inputs, float t);
  // How many times the still parts were drawn (into the layer or, without one, on the window).
  std::size_t still_draws() const { return still_draws_; }

 private:
  // What the still parts are drawn from: the inputs with the pointer reduced to what it lights.
  struct Key {
    const void* backdrop = nullptr;
    const void* regular = nullptr;
    const void* bold = nullptr;
    std::uint64_t build = 0;
    Control focus = Control::Username;
    std::string username;
    std::size_t password_len = 0;
    bool registering = false;
    std::size_t confirm_len = 0;
    bool remember = false;
    gfx::Vec2 margin;
    unsigned hover = 0;
    std::string message;
    std::optional<std::string> progress_label;
    std::optional<std::pair<std::string, std::string>> ready;
    friend bool operator==(const Key&, const Key&) = default;
  };

  gfx::Layer layer_;
  std::optional<Key> key_;
  std::size_t still_draws_ = 0;
};

// A four-pointed Gold star centred on (x, y) with rays `size` long.
void star(gfx::Canvas& canvas, float x, float y, float size);

}  // namespace launcher::screen
