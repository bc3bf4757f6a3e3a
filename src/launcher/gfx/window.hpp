// The window facility: one SDL window with its renderer, the frame driver, one frame's input,
// the clock, font and texture loading, and reading the finished frame back as a PNG.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/canvas.hpp"
#include "gfx/font.hpp"
#include "gfx/input.hpp"
#include "gfx/loader.hpp"
#include "gfx/texture.hpp"
#include "quillmere/icon.hpp"

namespace launcher::gfx {

struct WindowSettings {
  std::string title;
  int width = 1000;  // window units
  int height = 600;
  bool high_dpi = true;
  int samples = 4;  // multisampling; 0 or 1 for none
  bool fullscreen = false;
  bool resizable = true;
  std::optional<quillmere::Icon> icon;
};

// A frame read back: 8-bit RGB, rows top to bottom, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

namespace detail {
struct Device;
class Occlusion;
class SdlCanvas;
}  // namespace detail

class Window final : public Loader {
 public:
  // Opens the window (SDL, renderer with vsync where it works, multisampling when granted).
  static std::expected<Window, std::string> open(const WindowSettings& settings);

  Window(Window&&) noexcept;
  Window& operator=(Window&&) noexcept;
  ~Window();

  // Calls `frame` once per display frame until it returns false or the window is closed. Before
  // each call the input of the frame is gathered and the camera reset; after it the frame is
  // presented. Frames are paced by vsync, or by sleeping to about 60 per second when a present
  // returns too fast, so an idle window never spins a core. While the window is not shown
  // (minimised, hidden or covered) nothing is presented and the loop waits for events instead,
  // calling `frame` when one comes or every HIDDEN_FRAME at the latest, so that a frame's other
  // work (taking a job's events, the clock) goes on; the first frame after showing or uncovering
  // is drawn at once (on macOS, which tells of uncovering by no event, within HIDDEN_FRAME).
  void run(const std::function<bool(Window&)>& frame);
  static constexpr std::chrono::milliseconds HIDDEN_FRAME{100};

  // False while the window is minimised, hidden, or mapped but covered whole by other windows:
  // this frame is not presented, so nothing needs to be drawn.
  bool shown() const;
  // Hides or shows the window, as a window manager does when the player minimises and restores it.
  void set_shown(bool shown);

  // Window size in window units, and drawable pixels per window unit.
  float width() const;
  float height() const;
  float display_scale() const override;
  // The smallest size, in window units, the player can make the window.
  void set_minimum_size(int width, int height);
  // Seconds since the window was opened.
  double clock() const;

  // This frame's input (discard() on it discards all queued input).
  FrameInput& input();
  // Drops the key, text and button events that arrived since this frame's input was gathered
  // (for example while the frame blocked on disk work), so that they reach no later frame.
  // Pointer motion, window events and a close request stay.
  void drop_queued_input();
  Canvas& canvas();

  // Rasterises the built-in font's glyphs for ascii_characters() at these pixel sizes.
  void warm_default_font(std::span<const int> pixel_sizes);
  // Rasterises a font's glyphs for `characters` at these pixel sizes (empty font: the default).
  void warm(const Font& font, std::span<const int> pixel_sizes,
            std::u32string_view characters) override;

  // Glyph bitmaps uploaded to the renderer since the window opened (all fonts).
  std::size_t glyph_uploads() const;

  // Decodes an encoded picture (format detected from the bytes) into an RGBA texture.
  std::expected<Texture, std::string> load_texture(std::span<const std::uint8_t> encoded) override;
  // Parses TrueType bytes; none when they are not a font. The font keeps its bytes, because
  // sizes that were not warmed are rasterised on first use.
  std::optional<Font> load_font(std::vector<std::uint8_t> bytes) override;

  // Reads the finished frame back (before it is presented), in drawable pixels.
  std::expected<Image, std::string> read_frame();
  // The same, saved as a PNG file; fails (nothing written) when the folder does not exist.
  std::expected<void, std::string> save_png(const std::filesystem::path& path);

 private:
  explicit Window(std::shared_ptr<detail::Device> device);
  void gather_input();

  std::shared_ptr<detail::Device> device_;
  std::unique_ptr<detail::SdlCanvas> canvas_;
  std::unique_ptr<detail::Occlusion> occlusion_;
  std::chrono::steady_clock::time_point start_;
  FrameInput input_;
  bool closed_ = false;
  bool shown_ = true;
};

}  // namespace launcher::gfx
