// draw, Art::button and star: the launcher's screens in the 1000 x 600 design space.
#include "screen/draw.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "messages.hpp"
#include "screen/palette.hpp"

namespace launcher::screen {

using gfx::Rect;
using gfx::Vec2;
using namespace palette;

namespace {

// Drops the first character (a whole UTF-8 sequence).
std::string_view drop_first(std::string_view text) {
  std::size_t i = 1;
  while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  return text.substr(i < text.size() ? i : text.size());
}

bool inside(const Rect& r, Vec2 p) {
  return r.contains(p);
}

void ready_screen(gfx::Canvas& c, const Art& art, const DrawInputs& in) {
  c.text(art.bold, 14, {70, 265}, GOLD, "SIGNED IN AS");
  c.text(art.bold, 28, {70, 304}, CREAM, in.ready->player);
  c.fill_circle({76, 339}, 4, MINT);
  c.text(art.regular, 16, {91, 345}, MINT_LIGHT,
         std::string("Up to date   /   v").append(in.ready->version));
  art.button(c, region::PLAY, inside(region::PLAY, in.mouse), "PLAY");
  if (!in.message.empty()) c.text(art.bold, 14, {70, 535}, SALMON, in.message);
  const float w = c.measure(art.bold, 16, "Log out");
  c.text(art.bold, 16, {240 - w / 2, 502}, inside(region::LOG_OUT, in.mouse) ? GOLD : MIST,
         "Log out");
}

void progress_screen(gfx::Canvas& c, const Art& art, const Progress& progress, float t) {
  c.text(art.bold, 22, {70, 318}, CREAM, progress.label);
  c.fill_rect({70, 345, 340, 8}, TRACK);
  if (progress.fraction > 0) {
    c.fill_rect({70, 345, 340 * progress.fraction, 8}, GOLD);
    // Nearest whole percent, an exact half to the even neighbour (the default rounding mode).
    char percent[64];
    std::snprintf(percent, sizeof percent, "%.0f%%", std::nearbyint(100.0f * progress.fraction));
    c.text(art.bold, 16, {70, 385}, GOLD, percent);
  } else {
    // Unknown amount: a block sweeping the track.
    c.fill_rect({70 + 134 * (1 + std::sin(3 * t)), 345, 72, 8}, GOLD);
  }
}

struct Field {
  Control control;
  std::string_view label;
  std::string content;
};

void form(gfx::Canvas& c, const Art& art, const DrawInputs& in, float t) {
  const bool reg = in.registering;
  std::vector<Field> fields = {{Control::Username, "Username", std::string(in.username)},
                               {Control::Password, "Password", std::string(in.password_len, '*')}};
  if (reg)
    fields.push_back({Control::Confirm, "Confirm password", std::string(in.confirm_len, '*')});

  for (const Field& f : fields) {
    const Rect r = *area(f.control, reg);
    const bool focused = in.focus == f.control;
    c.text(art.bold, 16, {r.x, r.y - 8}, CREAM, f.label);
    c.fill_rect(r, focused ? FIELD_FOCUSED : FIELD);
    c.outline_rect(r, focused ? 3.0f : 2.0f, focused ? GOLD : FIELD_BORDER);
    // A long content shows its last characters.
    std::string_view fitted = f.content;
    while (!fitted.empty() && c.measure(art.regular, 18, fitted) > r.w - 35) {
      fitted = drop_first(fitted);
    }
    const float d = c.text(art.regular, 18, {r.x + 14, r.y + r.h / 2 + 6}, CREAM, fitted);
    if (focused && std::sin(5 * t) > 0) {
      c.fill_rect({r.x + 16 + d, r.y + r.h / 2 - 10, 1.5f, 21}, GOLD);
    }
  }

  const Rect remember_row = *area(Control::Remember, reg);
  const float top = reg ? 444.0f : 406.5f;
  const Rect box{70, top, 16, 16};
  const bool active = inside(remember_row, in.mouse) || in.focus == Control::Remember;
  const gfx::Colour box_colour = active ? CREAM : GOLD;
  const gfx::Colour label_colour = active ? GOLD : CREAM;
  c.fill_rect(box, in.remember ? box_colour : INK);
  c.outline_rect(box, 2, box_colour);
  if (in.remember) {
    c.line({73, top + 8}, {77, top + 12}, 2.3f, INK);
    c.line({76, top + 12}, {83, top + 4}, 2.3f, INK);
  }
  c.text(art.regular, 15, {95, top + 13}, label_colour, "Remember me");

  const Vec2 hint_at{70, reg ? 479.0f : 442.0f};
  if (!in.message.empty()) {
    c.text(art.bold, 14, hint_at, SALMON, in.message);
  } else {
    c.text(art.regular, 14, hint_at, MIST,
           reg ? message::USE_EIGHT_CHARACTERS : std::string_view("Usernames are case-sensitive."));
  }

  const Rect primary = *area(Control::Primary, reg);
  art.button(c, primary, in.focus == Control::Primary || inside(primary, in.mouse),
             reg ? "Create account" : "Login");

  // The secondary button has no shadow, so it is drawn here rather than by button.
  const Rect secondary = *area(Control::Secondary, reg);
  const std::string_view secondary_label = reg ? "Back" : "Register";
  const bool secondary_hot = in.focus == Control::Secondary || inside(secondary, in.mouse);
  c.fill_rect(secondary, secondary_hot ? SECONDARY_HOT : SECONDARY);
  c.outline_rect(secondary, 3, GOLD);
  const float w = c.measure(art.bold, 18, secondary_label);
  c.text(art.bold, 18, {secondary.x + secondary.w / 2 - w / 2, secondary.y + secondary.h / 2 + 6},
         CREAM, secondary_label);
}

}  // namespace

Screen screen_of(const DrawInputs& inputs) {
  if (inputs.ready) return Screen::Ready;
  if (inputs.progress) return Screen::Progress;
  return Screen::Form;
}

void star(gfx::Canvas& c, float x, float y, float s) {
  c.fill_triangle({x, y - 0.2f * s}, {x, y + 0.2f * s}, {x + s, y}, GOLD);  // right
  c.fill_triangle({x + 0.2f * s, y}, {x - 0.2f * s, y}, {x, y + s}, GOLD);  // down
  c.fill_triangle({x, y + 0.2f * s}, {x, y - 0.2f * s}, {x - s, y}, GOLD);  // left
  c.fill_triangle({x - 0.2f * s, y}, {x + 0.2f * s, y}, {x, y - s}, GOLD);  // up
}

void Art::button(gfx::Canvas& c, Rect rect, bool hot, std::string_view label) const {
  c.fill_rect({rect.x, rect.y + 4, rect.w, rect.h}, BRONZE);
  c.fill_rect(rect, hot ? GOLD_LIGHT : GOLD);
  const float cx = rect.x + rect.w / 2, cy = rect.y + rect.h / 2;
  if (label == "PLAY") {
    c.fill_triangle({cx - 56, cy - 12}, {cx - 56, cy + 12}, {cx - 37, cy}, INK);
    c.text(bold, 28, {cx - 21, cy + 10}, INK, "PLAY");
  } else {
    const float w = c.measure(bold, 18, label);
    c.text(bold, 18, {cx - w / 2, cy + 6}, INK, label);
  }
}

void draw(gfx::Canvas& c, const Art& art, const DrawInputs& in, float t) {
  c.clear(NIGHT);
  c.set_camera(gfx::Camera::layout(in.margin));
  c.texture(art.backdrop, {0, 0, 1000, 600}, gfx::WHITE);

  static constexpr Vec2 STAR_CENTRES[5] = {
      {516, 264}, {914.4f, 443.75f}, {640.6f, 68.1f}, {511, 446}, {865.6f, 534.4f}};
  for (int i = 0; i < 5; ++i) {
    star(c, STAR_CENTRES[i].x, STAR_CENTRES[i].y,
         5.5f + 3.5f * std::sin(1.6f * t + 2.3f * static_cast<float>(i)));
  }

  switch (screen_of(in)) {
    case Screen::Ready:
      ready_screen(c, art, in);
      break;
    case Screen::Progress:
      progress_screen(c, art, *in.progress, t);
      break;
    case Screen::Form:
      form(c, art, in, t);
      break;
  }

  c.text(art.regular, 13, {70, 569}, MIST, "Ferrow Launcher   v1.0." + std::to_string(in.build));
  if (screen_of(in) == Screen::Form) {
    c.text(art.regular, 13, {756, 569}, MIST, "Updates install automatically");
  }
  c.reset_camera();
}

}  // namespace launcher::screen
