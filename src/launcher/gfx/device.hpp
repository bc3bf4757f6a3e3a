// Inside the window facility (includes SDL): the SDL handles shared by the window, its textures
// and its fonts, and the glyph cache. Textures and fonts hold the device, so the renderer outlives
// every SDL object made from it whatever order the owners are destroyed in.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace launcher::gfx::detail {

// The glyph atlas shared by every font and size, so that a frame's text and shapes come from one
// texture (texture switches within a frame are costly, most of all in software rendering). Page 0
// starts with a small white block that untextured shapes sample. Glyphs are packed on shelves.
struct Atlas {
  static constexpr int PAD = 1;
  static constexpr int MAX_PAGE = 2048;

  Atlas() = default;
  Atlas(const Atlas&) = delete;
  Atlas& operator=(const Atlas&) = delete;
  ~Atlas() { destroy(); }

  // Makes page 0 with its white block when there is none yet; false when no texture can be made.
  bool ready(SDL_Renderer* renderer);
  // Uploads a bitmap; false when no page could be made.
  bool place(SDL_Renderer* renderer, SDL_Surface* bitmap, int& page, SDL_Rect& where);
  void destroy();

  std::vector<SDL_Texture*> pages;
  std::vector<SDL_Point> page_sizes;
  bool shared_open = false;  // the last page takes more glyphs
  int page_size = 0;
  int shelf_x = 0, shelf_y = 0, shelf_h = 0;
  SDL_FPoint white{};  // texture coordinate of a white texel on page 0
};

// SDL video, SDL_ttf, the window and its renderer; destroyed in reverse order.
struct Device {
  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  bool sdl_started = false;
  bool ttf_started = false;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  Atlas atlas;
  // Glyph bitmaps uploaded so far; a steady frame adds none.
  std::size_t glyph_uploads = 0;
  // Counts the times the renderer lost its render targets (and so every layer's picture).
  std::uint64_t target_generation = 0;
};

struct TextureData {
  TextureData(std::shared_ptr<Device> d, SDL_Texture* t, int width, int height)
      : device(std::move(d)), texture(t), w(width), h(height) {}
  TextureData(const TextureData&) = delete;
  TextureData& operator=(const TextureData&) = delete;
  ~TextureData();

  std::shared_ptr<Device> device;
  SDL_Texture* texture;
  int w, h;
};

// One rasterised glyph: where it sits in the atlas and how it is placed on the pen position,
// all in pixels of its raster size.
struct Glyph {
  int page = -1;  // -1: nothing to draw (space, or a character the font cannot render)
  SDL_Rect source{};
  int left = 0;     // x of the bitmap's left edge relative to the pen
  int advance = 0;  // pen movement
};

// The glyphs of one font at one pixel size.
struct SizeCache {
  SizeCache() = default;
  SizeCache(const SizeCache&) = delete;
  SizeCache& operator=(const SizeCache&) = delete;
  ~SizeCache();

  // Bitmaps are not made above this size (only advances), so an absurd scale cannot ask for
  // gigabytes; no screen text comes near it.
  static constexpr int MAX_RASTER = 2048;

  TTF_Font* font = nullptr;  // null when the font cannot be opened at this size
  int pixel_size = 0;
  int ascent = 0;
  std::unordered_map<char32_t, Glyph> glyphs;
};

struct FontData {
  FontData(std::shared_ptr<Device> d, std::vector<std::uint8_t> owned_bytes)
      : device(std::move(d)), owned(std::move(owned_bytes)), bytes(owned) {}
  FontData(std::shared_ptr<Device> d, std::span<const std::uint8_t> static_bytes)
      : device(std::move(d)), bytes(static_bytes) {}
  FontData(const FontData&) = delete;
  FontData& operator=(const FontData&) = delete;

  // Opens a TrueType face at `pixel_size` over the bytes; null when they are not a font.
  TTF_Font* open(int pixel_size) const;
  SizeCache& size(int pixel_size);
  // The cache for drawing at `pixel_size`: that size, or, once MAX_SIZES sizes exist (a window
  // dragged through many sizes), the nearest existing one, so the atlas stops growing.
  std::pair<int, SizeCache*> size_for_drawing(int pixel_size);
  static constexpr std::size_t MAX_SIZES = 64;
  const Glyph& glyph(SizeCache& cache, char32_t c);
  void warm(int pixel_size, std::u32string_view characters);

  // Declaration order is destruction order reversed: glyph faces go before the bytes they were
  // read from and the device they belong to.
  std::shared_ptr<Device> device;
  std::vector<std::uint8_t> owned;
  std::span<const std::uint8_t> bytes;
  std::map<int, std::unique_ptr<SizeCache>> sizes;
};

// UTF-8 to code points; malformed bytes become U+FFFD.
std::u32string decode_utf8(std::string_view text);

}  // namespace launcher::gfx::detail
