// The Canvas over an SDL renderer: shapes through SDL_RenderGeometry with the camera applied on
// the CPU side, text from the glyph cache, layers as render-target textures. Lacks: rotation,
// per-vertex colours, clipping, multisampling inside layers (SDL 2 makes no multisampled targets).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gfx/canvas.hpp"
#include "gfx/device.hpp"

namespace launcher::gfx::detail {

class SdlCanvas final : public Canvas {
 public:
  SdlCanvas(std::shared_ptr<Device> device, std::shared_ptr<FontData> default_font);

  // Picks up the window and drawable sizes and resets the camera; called before each frame.
  void begin_frame();
  // Sends what is still batched to the renderer; called before a frame is read back or shown.
  void finish();
  float window_width() const { return window_w_; }
  float window_height() const { return window_h_; }
  float output_width() const { return output_w_; }
  float output_height() const { return output_h_; }
  FontData& default_font() { return *default_font_; }

  void set_camera(const Camera& camera) override;
  void reset_camera() override;
  void clear(Colour colour) override;
  void texture(const Texture& texture, Rect dest, Colour tint) override;
  void fill_rect(Rect rect, Colour colour) override;
  void outline_rect(Rect rect, float thickness, Colour colour) override;
  void fill_triangle(Vec2 a, Vec2 b, Vec2 c, Colour colour) override;
  void fill_circle(Vec2 centre, float radius, Colour colour) override;
  void line(Vec2 from, Vec2 to, float thickness, Colour colour) override;
  float text(const std::optional<Font>& font, float size, Vec2 baseline_left, Colour colour,
             std::string_view text) override;
  float measure(const std::optional<Font>& font, float size, std::string_view text) override;
  bool begin_layer(Layer& layer) override;
  void end_layer() override;
  bool layer_current(const Layer& layer) const override;
  void show_layer(const Layer& layer) override;

 private:
  SDL_FPoint to_pixels(Vec2 p) const;
  float pixels_per_unit_x() const;
  float pixels_per_unit_y() const;
  FontData& font_of(const std::optional<Font>& font);
  // Raster size for a text size under the current camera; 0 when nothing can be drawn.
  int raster_size(float size) const;
  // Shapes sample the atlas's white block, so shapes and text share one texture.
  SDL_Texture* shape_texture();
  SDL_Vertex shape_vertex(Vec2 p, Colour colour) const;
  void add_quad(Vec2 a, Vec2 b, Vec2 c, Vec2 d, Colour colour);
  // Triangles wait in one batch while they use the same texture, so a frame of shapes and text
  // from the atlas goes to the renderer in a few geometry calls (each call costs, most of all
  // in software rendering). use() starts a new batch when the texture changes; flush() sends it.
  void use(SDL_Texture* texture);
  void flush();
  // Submits triangles, turned upside down inside a mirrored layer.
  void geometry(SDL_Texture* texture, std::span<SDL_Vertex> vertices, std::span<const int> indices);
  // Whether layers are drawn upside down and shown flipped (see canvas.cpp).
  bool mirrors_targets() const;

  std::shared_ptr<Device> device_;
  std::shared_ptr<FontData> default_font_;
  std::optional<Camera> camera_;
  float window_w_ = 1, window_h_ = 1, output_w_ = 1, output_h_ = 1;
  bool in_mirrored_layer_ = false;
  SDL_Texture* pending_texture_ = nullptr;  // the texture of the batch in vertices_
  std::vector<SDL_Vertex> vertices_;
  std::vector<int> indices_;
  // Scratch buffers of text(), kept so steady frames do not allocate.
  struct Placed {
    const Glyph* glyph;
    long pen;
  };
  std::u32string codes_;
  std::vector<Placed> glyphs_;
};

}  // namespace launcher::gfx::detail
