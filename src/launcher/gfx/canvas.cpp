// SdlCanvas: see sdl_canvas.hpp.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string_view>

#include "gfx/sdl_canvas.hpp"

namespace launcher::gfx::detail {

namespace {

SDL_Color sdl(Colour c) {
  return SDL_Color{c.r, c.g, c.b, c.a};
}

// The rasteriser's sub-pixel precision (8 bits in Mesa's and in most GPUs).
constexpr float SUBPIXELS = 256;

// Stands in for a glyph already drawn with its page.
const Glyph NOTHING{};

}  // namespace

SdlCanvas::SdlCanvas(std::shared_ptr<Device> device, std::shared_ptr<FontData> default_font)
    : device_(std::move(device)), default_font_(std::move(default_font)) {
  begin_frame();
}

void SdlCanvas::begin_frame() {
  int w = 0, h = 0;
  SDL_GetWindowSize(device_->window, &w, &h);
  window_w_ = static_cast<float>(std::max(w, 1));
  window_h_ = static_cast<float>(std::max(h, 1));
  int ow = 0, oh = 0;
  if (SDL_GetRendererOutputSize(device_->renderer, &ow, &oh) != 0 || ow <= 0 || oh <= 0) {
    ow = w;
    oh = h;
  }
  output_w_ = static_cast<float>(std::max(ow, 1));
  output_h_ = static_cast<float>(std::max(oh, 1));
  camera_.reset();
}

void SdlCanvas::set_camera(const Camera& camera) {
  camera_ = camera;
}
void SdlCanvas::reset_camera() {
  camera_.reset();
}

SDL_FPoint SdlCanvas::to_pixels(Vec2 p) const {
  if (!camera_) {
    return SDL_FPoint{p.x * output_w_ / window_w_, p.y * output_h_ / window_h_};
  }
  const float nx = (p.x - camera_->centre.x) * camera_->zoom.x;
  const float ny = (p.y - camera_->centre.y) * camera_->zoom.y;
  return SDL_FPoint{(nx + 1) * 0.5f * output_w_, (ny + 1) * 0.5f * output_h_};
}

float SdlCanvas::pixels_per_unit_x() const {
  return camera_ ? std::abs(camera_->zoom.x) * 0.5f * output_w_ : output_w_ / window_w_;
}
float SdlCanvas::pixels_per_unit_y() const {
  return camera_ ? std::abs(camera_->zoom.y) * 0.5f * output_h_ : output_h_ / window_h_;
}

SDL_Texture* SdlCanvas::shape_texture() {
  Atlas& atlas = device_->atlas;
  return atlas.ready(device_->renderer) ? atlas.pages.front() : nullptr;
}

SDL_Vertex SdlCanvas::shape_vertex(Vec2 p, Colour colour) const {
  return SDL_Vertex{to_pixels(p), sdl(colour), device_->atlas.white};
}

void SdlCanvas::geometry(SDL_Texture* texture, std::span<SDL_Vertex> vertices,
                         std::span<const int> indices) {
  // Positions go to the rasteriser on its own grid of 1/256 pixel, rounded as it rounds, so that
  // turning them upside down for a mirrored layer is exact and lands on the same grid points.
  for (SDL_Vertex& v : vertices) {
    v.position.x = std::nearbyint(v.position.x * SUBPIXELS) / SUBPIXELS;
    v.position.y = std::nearbyint(v.position.y * SUBPIXELS) / SUBPIXELS;
    if (in_mirrored_layer_) v.position.y = output_h_ - v.position.y;
  }
  SDL_RenderGeometry(device_->renderer, texture, vertices.data(), static_cast<int>(vertices.size()),
                     indices.data(), static_cast<int>(indices.size()));
}

void SdlCanvas::use(SDL_Texture* texture) {
  if (texture != pending_texture_) flush();
  pending_texture_ = texture;
}

void SdlCanvas::flush() {
  if (!indices_.empty()) geometry(pending_texture_, vertices_, indices_);
  vertices_.clear();
  indices_.clear();
}

void SdlCanvas::finish() {
  flush();
}

void SdlCanvas::add_quad(Vec2 a, Vec2 b, Vec2 c, Vec2 d, Colour colour) {
  const int base = static_cast<int>(vertices_.size());
  for (const Vec2 p : {a, b, c, d}) vertices_.push_back(shape_vertex(p, colour));
  for (const int k : {0, 1, 2, 0, 2, 3}) indices_.push_back(base + k);
}

void SdlCanvas::clear(Colour colour) {
  flush();
  SDL_SetRenderDrawColor(device_->renderer, colour.r, colour.g, colour.b, colour.a);
  SDL_RenderClear(device_->renderer);
}

void SdlCanvas::texture(const Texture& texture, Rect dest, Colour tint) {
  if (texture.empty()) return;
  const SDL_Color c = sdl(tint);
  const SDL_FPoint tl = to_pixels({dest.x, dest.y});
  const SDL_FPoint br = to_pixels({dest.x + dest.w, dest.y + dest.h});
  use(texture.data()->texture);
  const int base = static_cast<int>(vertices_.size());
  vertices_.insert(
      vertices_.end(),
      {{tl, c, {0, 0}}, {{br.x, tl.y}, c, {1, 0}}, {br, c, {1, 1}}, {{tl.x, br.y}, c, {0, 1}}});
  for (const int k : {0, 1, 2, 0, 2, 3}) indices_.push_back(base + k);
}

void SdlCanvas::fill_rect(Rect r, Colour colour) {
  if (r.w <= 0 || r.h <= 0) return;
  use(shape_texture());
  add_quad({r.x, r.y}, {r.x + r.w, r.y}, {r.x + r.w, r.y + r.h}, {r.x, r.y + r.h}, colour);
}

void SdlCanvas::outline_rect(Rect r, float t, Colour colour) {
  if (r.w <= 0 || r.h <= 0 || t <= 0) return;
  if (2 * t >= r.w || 2 * t >= r.h) {
    fill_rect(r, colour);
    return;
  }
  // Four bands inside the rectangle that do not overlap, so a translucent colour stays even.
  const Rect bands[4] = {{r.x, r.y, r.w, t},
                         {r.x, r.y + r.h - t, r.w, t},
                         {r.x, r.y + t, t, r.h - 2 * t},
                         {r.x + r.w - t, r.y + t, t, r.h - 2 * t}};
  use(shape_texture());
  for (const Rect& b : bands) {
    add_quad({b.x, b.y}, {b.x + b.w, b.y}, {b.x + b.w, b.y + b.h}, {b.x, b.y + b.h}, colour);
  }
}

void SdlCanvas::fill_triangle(Vec2 a, Vec2 b, Vec2 c, Colour colour) {
  use(shape_texture());
  const int base = static_cast<int>(vertices_.size());
  for (const Vec2 p : {a, b, c}) vertices_.push_back(shape_vertex(p, colour));
  for (const int k : {0, 1, 2}) indices_.push_back(base + k);
}

void SdlCanvas::fill_circle(Vec2 centre, float radius, Colour colour) {
  if (radius <= 0) return;
  const float pixels = radius * std::max(pixels_per_unit_x(), pixels_per_unit_y());
  const int segments = std::clamp(static_cast<int>(pixels * 2), 24, 256);
  use(shape_texture());
  const int base = static_cast<int>(vertices_.size());
  vertices_.push_back(shape_vertex(centre, colour));
  for (int k = 0; k < segments; ++k) {
    const float a = 2 * std::numbers::pi_v<float> * static_cast<float>(k) / segments;
    vertices_.push_back(
        shape_vertex({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)}, colour));
    indices_.push_back(base);
    indices_.push_back(base + 1 + k);
    indices_.push_back(base + 1 + (k + 1) % segments);
  }
}

void SdlCanvas::line(Vec2 from, Vec2 to, float thickness, Colour colour) {
  const float dx = to.x - from.x, dy = to.y - from.y;
  const float length = std::sqrt(dx * dx + dy * dy);
  if (length <= 0 || thickness <= 0) return;
  const float nx = -dy / length * thickness * 0.5f, ny = dx / length * thickness * 0.5f;
  use(shape_texture());
  add_quad({from.x + nx, from.y + ny}, {to.x + nx, to.y + ny}, {to.x - nx, to.y - ny},
           {from.x - nx, from.y - ny}, colour);
}

bool SdlCanvas::layer_current(const Layer& layer) const {
  return !layer.empty() && layer.generation() == device_->target_generation &&
         static_cast<float>(layer.data()->w) == output_w_ &&
         static_cast<float>(layer.data()->h) == output_h_;
}

bool SdlCanvas::begin_layer(Layer& layer) {
  flush();
  SDL_Renderer* renderer = device_->renderer;
  if (SDL_RenderTargetSupported(renderer) != SDL_TRUE) return false;
  if (!layer_current(layer)) {
    layer = Layer{};  // the old picture goes before the new one is made
    const int w = static_cast<int>(output_w_), h = static_cast<int>(output_h_);
    SDL_Texture* target =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (target == nullptr) return false;
    // Shown by copying, pixel for pixel: what was drawn into it is what the window gets.
    SDL_SetTextureBlendMode(target, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(target, SDL_ScaleModeNearest);
    layer = Layer(std::make_shared<TextureData>(device_, target, w, h), device_->target_generation);
  }
  if (SDL_SetRenderTarget(renderer, layer.data()->texture) != 0) return false;
  in_mirrored_layer_ = mirrors_targets();
  return true;
}

void SdlCanvas::end_layer() {
  flush();
  SDL_SetRenderTarget(device_->renderer, nullptr);
  in_mirrored_layer_ = false;
}

void SdlCanvas::show_layer(const Layer& layer) {
  if (layer.empty()) return;
  flush();
  SDL_RenderCopyEx(device_->renderer, layer.data()->texture, nullptr, nullptr, 0, nullptr,
                   mirrors_targets() ? SDL_FLIP_VERTICAL : SDL_FLIP_NONE);
}

bool SdlCanvas::mirrors_targets() const {
  // SDL's OpenGL renderers turn y upward for a render target but downward for the window, and
  // the rasteriser's rule for pixels whose centre lies on an edge follows GL's axes: a box edge
  // at a half pixel (the "Remember me" box at 406.5) then covers another row in a layer than on
  // the window. Drawn upside down and shown flipped, a layer meets the rasteriser in the window's
  // own axes and holds the window's pixels exactly.
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(device_->renderer, &info) != 0 || info.name == nullptr) return false;
  const std::string_view name(info.name);
  return name.starts_with("opengl");
}

FontData& SdlCanvas::font_of(const std::optional<Font>& font) {
  if (font && !font->empty()) return *font->data();
  return *default_font_;
}

int SdlCanvas::raster_size(float size) const {
  const float pixels = size * pixels_per_unit_y();
  if (!(pixels > 0)) return 0;
  // The nearest whole pixel size, a half rounded up as the warm-up rounds; a hair below a half
  // counts as the half, so float noise in the camera does not pick a size that was never warmed.
  return static_cast<int>(std::min(65535.0f, std::max(1.0f, std::floor(pixels + 0.5f + 1e-3f))));
}

float SdlCanvas::measure(const std::optional<Font>& font, float size, std::string_view text) {
  const int wanted = raster_size(size);
  if (wanted == 0 || text.empty()) return 0;
  FontData& data = font_of(font);
  const auto [px, found] = data.size_for_drawing(wanted);
  SizeCache& cache = *found;
  long advance = 0;
  for (const char32_t c : decode_utf8(text)) advance += data.glyph(cache, c).advance;
  return static_cast<float>(advance) * size / static_cast<float>(px);
}

float SdlCanvas::text(const std::optional<Font>& font, float size, Vec2 baseline_left,
                      Colour colour, std::string_view text) {
  const int wanted = raster_size(size);
  if (wanted == 0 || text.empty()) return 0;
  FontData& data = font_of(font);
  const auto [px, found] = data.size_for_drawing(wanted);
  SizeCache& cache = *found;
  // Pen advances follow the text size exactly (kx), so texts measure as laid out. Glyph bitmaps
  // rasterised at the size they are drawn at go on whole pixels unscaled (k 1), crisp at any
  // layout scale; only when the cache had to lend a neighbouring size are they stretched.
  const float kx = size * pixels_per_unit_x() / static_cast<float>(px);
  const float ky = size * pixels_per_unit_y() / static_cast<float>(px);
  const bool exact = px == wanted;
  const float gx = exact ? 1.0f : kx, gy = exact ? 1.0f : ky;
  const SDL_FPoint origin = to_pixels(baseline_left);
  const float pen_x = std::round(origin.x), base_y = std::round(origin.y);
  const float top = base_y - static_cast<float>(cache.ascent) * gy;
  const SDL_Color col = sdl(colour);

  // Quads grouped by atlas page: almost always one page, the one shapes use too.
  codes_ = decode_utf8(text);
  glyphs_.clear();
  long advance = 0;
  for (const char32_t c : codes_) {
    const Glyph& g = data.glyph(cache, c);
    glyphs_.push_back({&g, advance});
    advance += g.advance;
  }
  const Atlas& atlas = device_->atlas;
  for (std::size_t first = 0; first < glyphs_.size(); ++first) {
    const int page = glyphs_[first].glyph->page;
    if (page < 0) continue;
    const SDL_Point page_size = atlas.page_sizes[static_cast<std::size_t>(page)];
    const float page_w = static_cast<float>(page_size.x), page_h = static_cast<float>(page_size.y);
    use(atlas.pages[static_cast<std::size_t>(page)]);
    for (std::size_t i = first; i < glyphs_.size(); ++i) {
      const Glyph& g = *glyphs_[i].glyph;
      if (g.page != page) continue;
      const float pen = static_cast<float>(glyphs_[i].pen) * kx;
      const float x0 = exact ? std::round(pen_x + pen) + static_cast<float>(g.left)
                             : pen_x + pen + static_cast<float>(g.left) * kx;
      const float x1 = x0 + static_cast<float>(g.source.w) * gx;
      const float y1 = top + static_cast<float>(g.source.h) * gy;
      const float u0 = static_cast<float>(g.source.x) / page_w;
      const float v0 = static_cast<float>(g.source.y) / page_h;
      const float u1 = static_cast<float>(g.source.x + g.source.w) / page_w;
      const float v1 = static_cast<float>(g.source.y + g.source.h) / page_h;
      const int base = static_cast<int>(vertices_.size());
      vertices_.push_back(SDL_Vertex{{x0, top}, col, {u0, v0}});
      vertices_.push_back(SDL_Vertex{{x1, top}, col, {u1, v0}});
      vertices_.push_back(SDL_Vertex{{x1, y1}, col, {u1, v1}});
      vertices_.push_back(SDL_Vertex{{x0, y1}, col, {u0, v1}});
      for (const int k : {0, 1, 2, 0, 2, 3}) indices_.push_back(base + k);
      if (i != first) glyphs_[i].glyph = &NOTHING;  // drawn with this page
    }
  }
  return static_cast<float>(advance) * size / static_cast<float>(px);
}

}  // namespace launcher::gfx::detail
