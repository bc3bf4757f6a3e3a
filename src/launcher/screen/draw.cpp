// draw, Art::button and star: the launcher's screens in the 1000 x 600 design space.
#include "screen/draw.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "messages.hpp"
#include "screen/layout.hpp"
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

// Which parts of a frame a pass draws: all in their order, or the still parts (into the layer)
// and the moving parts (over it) apart. No moving part overlaps a still part drawn after it, so
// both ways give the same pixels. The few slanted and round shapes (the PLAY triangle, the status
// dot, the tick) go with the moving parts although they stand still: a layer has no multisampling
// (SDL 2 makes no multisampled render targets), and drawn on the window they keep its smoothing.
enum class Parts { All, Still, Moving };
bool still(Parts parts) {
  return parts != Parts::Moving;
}
bool moving(Parts parts) {
  return parts != Parts::Still;
}

// What the pointer lights, one bit per control; all the still parts take from `mouse`.
enum Hover : unsigned {
  PLAY_HOT = 1,
  LOG_OUT_HOT = 2,
  REMEMBER_HOT = 4,
  PRIMARY_HOT = 8,
  SECONDARY_HOT_BIT = 16
};
unsigned hover_of(const DrawInputs& in) {
  const bool reg = in.registering;
  const auto bit = [&](const Rect& r, unsigned b) { return inside(r, in.mouse) ? b : 0u; };
  return bit(region::PLAY, PLAY_HOT) | bit(region::LOG_OUT, LOG_OUT_HOT) |
         bit(*area(Control::Remember, reg), REMEMBER_HOT) |
         bit(*area(Control::Primary, reg), PRIMARY_HOT) |
         bit(*area(Control::Secondary, reg), SECONDARY_HOT_BIT);
}

void play_triangle(gfx::Canvas& c, Rect rect) {
  const float cx = rect.x + rect.w / 2, cy = rect.y + rect.h / 2;
  c.fill_triangle({cx - 56, cy - 12}, {cx - 56, cy + 12}, {cx - 37, cy}, INK);
}

// Art::button, with or without the PLAY triangle.
void button_parts(gfx::Canvas& c, const std::optional<gfx::Font>& bold, Rect rect, bool hot,
                  std::string_view label, bool triangle) {
  c.fill_rect(layout::shadow(rect), BRONZE);
  c.fill_rect(rect, hot ? GOLD_LIGHT : GOLD);
  const float cx = rect.x + rect.w / 2, cy = rect.y + rect.h / 2;
  if (label == "PLAY") {
    if (triangle) play_triangle(c, rect);
    c.text(bold, 28, {cx - 21, cy + 10}, INK, "PLAY");
  } else {
    const float w = c.measure(bold, 18, label);
    c.text(bold, 18, {cx - w / 2, cy + 6}, INK, label);
  }
}

void status_dot(gfx::Canvas& c) {
  c.fill_circle(layout::STATUS_DOT, layout::STATUS_DOT_RADIUS, MINT);
}

void ready_screen(gfx::Canvas& c, const Art& art, const DrawInputs& in, Parts parts) {
  if (parts == Parts::Moving) {
    status_dot(c);
    play_triangle(c, region::PLAY);
    return;
  }
  const bool all = parts == Parts::All;
  c.text(art.bold, 14, layout::SIGNED_IN_AS, GOLD, "SIGNED IN AS");
  c.text(art.bold, 28, layout::PLAYER, CREAM, in.ready->player);
  if (all) status_dot(c);
  c.text(art.regular, 16, layout::STATUS_LINE, MINT_LIGHT,
         std::string("Up to date   /   v").append(in.ready->version));
  button_parts(c, art.bold, region::PLAY, inside(region::PLAY, in.mouse), "PLAY", all);
  if (!in.message.empty()) c.text(art.bold, 14, layout::READY_MESSAGE, SALMON, in.message);
  const float w = c.measure(art.bold, 16, "Log out");
  const float centre = region::LOG_OUT.x + region::LOG_OUT.w / 2;
  c.text(art.bold, 16, {centre - w / 2, layout::LOG_OUT_BASELINE},
         inside(region::LOG_OUT, in.mouse) ? GOLD : MIST, "Log out");
}

void progress_screen(gfx::Canvas& c, const Art& art, const Progress& progress, float t,
                     Parts parts) {
  if (still(parts)) c.text(art.bold, 22, layout::PROGRESS_LABEL, CREAM, progress.label);
  // The bar and its percentage move with every progress event: drawn each frame.
  if (!moving(parts)) return;
  const Rect track = layout::PROGRESS_TRACK;
  c.fill_rect(track, TRACK);
  if (progress.fraction > 0) {
    c.fill_rect({track.x, track.y, track.w * progress.fraction, track.h}, GOLD);
    // Nearest whole percent, an exact half to the even neighbour (the default rounding mode).
    char percent[64];
    std::snprintf(percent, sizeof percent, "%.0f%%", std::nearbyint(100.0f * progress.fraction));
    c.text(art.bold, 16, layout::PROGRESS_PERCENT, GOLD, percent);
    if (!progress.transfer.empty()) {
      c.text(art.regular, 16, layout::PROGRESS_TRANSFER, CREAM, progress.transfer);
    }
  } else {
    // Unknown amount: a block sweeping the track from end to end.
    const float w = layout::PROGRESS_SWEEP_WIDTH;
    c.fill_rect({track.x + (track.w - w) / 2 * (1 + std::sin(3 * t)), track.y, w, track.h}, GOLD);
  }
}

struct Field {
  Control control;
  std::string_view label;
  std::string content;
};

// A long content shows its last characters.
std::string_view fitted(gfx::Canvas& c, const Art& art, std::string_view content, const Rect& r) {
  while (!content.empty() && c.measure(art.regular, 18, content) > r.w - 35) {
    content = drop_first(content);
  }
  return content;
}

void caret(gfx::Canvas& c, const Rect& r, float d) {
  c.fill_rect({r.x + 16 + d, r.y + r.h / 2 - 10, 1.5f, 21}, GOLD);
}

void form(gfx::Canvas& c, const Art& art, const DrawInputs& in, float t, Parts parts) {
  const bool reg = in.registering;
  std::vector<Field> fields = {{Control::Username, "Username", std::string(in.username)},
                               {Control::Password, "Password", std::string(in.password_len, '*')}};
  if (reg)
    fields.push_back({Control::Confirm, "Confirm password", std::string(in.confirm_len, '*')});
  const bool caret_shown = std::sin(5 * t) > 0;

  const Rect box = layout::remember_box(reg);
  const float top = box.y;
  const auto tick = [&] {
    c.line({box.x + 3, top + 8}, {box.x + 7, top + 12}, 2.3f, INK);
    c.line({box.x + 6, top + 12}, {box.x + 13, top + 4}, 2.3f, INK);
  };

  if (parts == Parts::Moving) {
    // The caret stands after the focused field's fitted content.
    for (const Field& f : fields) {
      if (f.control != in.focus || !caret_shown) continue;
      const Rect r = *area(f.control, reg);
      caret(c, r, c.measure(art.regular, 18, fitted(c, art, f.content, r)));
    }
    if (in.remember) tick();
    return;
  }

  for (const Field& f : fields) {
    const Rect r = *area(f.control, reg);
    const bool focused = in.focus == f.control;
    c.text(art.bold, 16, layout::field_label(r), CREAM, f.label);
    c.fill_rect(r, focused ? FIELD_FOCUSED : FIELD);
    c.outline_rect(r, focused ? 3.0f : 2.0f, focused ? GOLD : FIELD_BORDER);
    const float d =
        c.text(art.regular, 18, layout::field_content(r), CREAM, fitted(c, art, f.content, r));
    if (parts == Parts::All && focused && caret_shown) caret(c, r, d);
  }

  const Rect remember_row = *area(Control::Remember, reg);
  const bool active = inside(remember_row, in.mouse) || in.focus == Control::Remember;
  const gfx::Colour box_colour = active ? CREAM : GOLD;
  const gfx::Colour label_colour = active ? GOLD : CREAM;
  c.fill_rect(box, in.remember ? box_colour : INK);
  c.outline_rect(box, 2, box_colour);
  if (in.remember && parts == Parts::All) tick();
  c.text(art.regular, 15, layout::remember_label(reg), label_colour, "Remember me");

  const Vec2 hint_at = layout::hint(reg);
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
  button_parts(c, bold, rect, hot, label, true);
}

namespace {

void stars(gfx::Canvas& c, float t) {
  for (std::size_t i = 0; i < layout::STARS.size(); ++i) {
    star(c, layout::STARS[i].x, layout::STARS[i].y,
         5.5f + 3.5f * std::sin(1.6f * t + 2.3f * static_cast<float>(i)));
  }
}

void chosen_screen(gfx::Canvas& c, const Art& art, const DrawInputs& in, float t, Parts parts) {
  switch (screen_of(in)) {
    case Screen::Ready:
      ready_screen(c, art, in, parts);
      break;
    case Screen::Progress:
      progress_screen(c, art, *in.progress, t, parts);
      break;
    case Screen::Form:
      form(c, art, in, t, parts);
      break;
  }
}

void footer(gfx::Canvas& c, const Art& art, const DrawInputs& in) {
  c.text(art.regular, 13, layout::FOOTER_BUILD, MIST,
         "Ferrow Launcher   v1.0." + std::to_string(in.build));
  if (screen_of(in) == Screen::Form) {
    c.text(art.regular, 13, layout::FOOTER_NOTE, MIST, "Updates install automatically");
  }
}

// The still parts of a frame over the whole window: the clear, the backdrop, the screen's still
// parts and the footer.
void still_parts(gfx::Canvas& c, const Art& art, const DrawInputs& in) {
  c.clear(NIGHT);
  c.set_camera(gfx::Camera::layout(in.margin));
  c.texture(art.backdrop, layout::DESIGN, gfx::WHITE);
  chosen_screen(c, art, in, 0, Parts::Still);
  footer(c, art, in);
  c.reset_camera();
}

void moving_parts(gfx::Canvas& c, const Art& art, const DrawInputs& in, float t) {
  c.set_camera(gfx::Camera::layout(in.margin));
  stars(c, t);
  chosen_screen(c, art, in, t, Parts::Moving);
  c.reset_camera();
}

const void* identity(const std::optional<gfx::Font>& font) {
  return font ? static_cast<const void*>(font->data()) : nullptr;
}

}  // namespace

void draw(gfx::Canvas& c, const Art& art, const DrawInputs& in, float t) {
  c.clear(NIGHT);
  c.set_camera(gfx::Camera::layout(in.margin));
  c.texture(art.backdrop, layout::DESIGN, gfx::WHITE);
  stars(c, t);
  chosen_screen(c, art, in, t, Parts::All);
  footer(c, art, in);
  c.reset_camera();
}

void Scene::draw(gfx::Canvas& c, const Art& art, const DrawInputs& in, float t) {
  Key key;
  key.backdrop = art.backdrop.data();
  key.regular = identity(art.regular);
  key.bold = identity(art.bold);
  key.build = in.build;
  key.focus = in.focus;
  key.username = in.username;
  key.password_len = in.password_len;
  key.registering = in.registering;
  key.confirm_len = in.confirm_len;
  key.remember = in.remember;
  key.margin = in.margin;
  key.hover = hover_of(in);
  key.message = in.message;
  if (in.progress) key.progress_label = std::string(in.progress->label);
  if (in.ready) key.ready.emplace(std::string(in.ready->player), std::string(in.ready->version));

  if (!(key_ == key && c.layer_current(layer_))) {
    if (!c.begin_layer(layer_)) {
      // No layers here: the whole frame, as draw() makes it.
      key_.reset();
      ++still_draws_;
      launcher::screen::draw(c, art, in, t);
      return;
    }
    still_parts(c, art, in);
    c.end_layer();
    key_ = std::move(key);
    ++still_draws_;
  }
  c.show_layer(layer_);
  moving_parts(c, art, in, t);
}

}  // namespace launcher::screen
