// The glyph cache: glyphs rasterised by SDL_ttf once per (font, pixel size) and packed into atlas
// textures, so that drawing text only adds textured quads. Missing glyphs are rasterised on first
// use; warming a size ahead of time keeps uploads out of the frame loop.
#include <algorithm>
#include <iterator>
#include <vector>

#include "gfx/device.hpp"

namespace launcher::gfx::detail {

namespace {

// Makes a texture that starts fully transparent, or returns null. The blend mode is set here
// because shared and oversized pages alike are drawn over what is already on the target.
SDL_Texture* new_page(SDL_Renderer* renderer, int w, int h) {
  SDL_Texture* page =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
  if (page == nullptr) return nullptr;
  SDL_SetTextureBlendMode(page, SDL_BLENDMODE_BLEND);
  // A fresh texture's content is undefined; the padding between glyphs must be transparent.
  // Cleared in bands, so a big page needs no big buffer.
  constexpr int BAND = 64;
  // One zeroed band serves for every upload, and the last one is cut to the rows left: a page 100
  // high is cleared as 64 rows, then 36.
  const std::vector<std::uint32_t> zeros(static_cast<std::size_t>(w) * BAND, 0);
  for (int y = 0; y < h; y += BAND) {
    const SDL_Rect band{0, y, w, std::min(BAND, h - y)};
    SDL_UpdateTexture(page, &band, zeros.data(), w * 4);
  }
  return page;
}

}  // namespace

// Has to run while the renderer still exists, since SDL frees a renderer's textures with it.
// Emptying the lists makes a second call, such as the destructor's, do nothing. Cached glyphs keep
// their page numbers, which no longer refer to anything afterwards.
void Atlas::destroy() {
  for (SDL_Texture* page : pages) SDL_DestroyTexture(page);
  pages.clear();
  page_sizes.clear();
  shared_open = false;
}

bool Atlas::ready(SDL_Renderer* renderer) {
  if (!pages.empty()) return true;
  if (page_size == 0) {
    // Zeroed first, so a failed query reads as a limit of 0, which falls back to MAX_PAGE just as
    // a renderer that reports no limit does.
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer, &info);
    const int limit = std::min(info.max_texture_width > 0 ? info.max_texture_width : MAX_PAGE,
                               info.max_texture_height > 0 ? info.max_texture_height : MAX_PAGE);
    page_size = std::min(limit, MAX_PAGE);
  }
  SDL_Texture* first = new_page(renderer, page_size, page_size);
  if (first == nullptr) return false;
  pages.push_back(first);
  page_sizes.push_back({page_size, page_size});
  shared_open = true;
  // A 4 x 4 white block; its centre samples pure white whatever the filtering.
  const std::vector<std::uint32_t> white_block(16, 0xFFFFFFFFu);
  const SDL_Rect block{0, 0, 4, 4};
  SDL_UpdateTexture(first, &block, white_block.data(), 4 * 4);
  white = SDL_FPoint{2.0f / static_cast<float>(page_size), 2.0f / static_cast<float>(page_size)};
  // Packing resumes to the right of the white block, on a first shelf already 4 high, so no glyph
  // overwrites the texels that shapes sample.
  shelf_x = 4;
  shelf_y = 0;
  shelf_h = 4;
  return true;
}

// Only the last page is ever packed. On success `page` and `where` tell the caller where the
// bitmap went; they may also have been changed when the result is false. The bitmap stays the
// caller's to free.
bool Atlas::place(SDL_Renderer* renderer, SDL_Surface* bitmap, int& page, SDL_Rect& where) {
  if (!ready(renderer)) return false;
  const int w = bitmap->w, h = bitmap->h;
  if (w + 2 * PAD > page_size || h + 2 * PAD > page_size) {
    // Too big for a shared page (a huge text size): a page of its own.
    SDL_Texture* own = new_page(renderer, w, h);
    if (own == nullptr) return false;
    pages.push_back(own);
    page_sizes.push_back({w, h});
    // The shelf position belongs to the page before this one, so the next glyph of ordinary size
    // must open a fresh page.
    shared_open = false;
    page = static_cast<int>(pages.size()) - 1;
    where = SDL_Rect{0, 0, w, h};
  } else {
    // The row is closed before the height test below, because that test needs the new shelf's y.
    if (shared_open && shelf_x + w + 2 * PAD > page_size) {
      shelf_y += shelf_h;
      shelf_x = 0;
      shelf_h = 0;
    }
    if (!shared_open || shelf_y + h + 2 * PAD > page_size) {
      SDL_Texture* fresh = new_page(renderer, page_size, page_size);
      if (fresh == nullptr) return false;
      pages.push_back(fresh);
      page_sizes.push_back({page_size, page_size});
      shared_open = true;
      shelf_x = shelf_y = shelf_h = 0;
    }
    page = static_cast<int>(pages.size()) - 1;
    where = SDL_Rect{shelf_x + PAD, shelf_y + PAD, w, h};
    // Neighbours share one padding column: with shelf_x at 4, a glyph 10 wide fills columns 5 to
    // 14, shelf_x becomes 15 and the next glyph starts at 16.
    shelf_x += w + PAD;
    shelf_h = std::max(shelf_h, h + PAD);
  }
  SDL_Surface* argb = bitmap;
  SDL_Surface* converted = nullptr;
  if (bitmap->format->format != SDL_PIXELFORMAT_ARGB8888) {
    converted = SDL_ConvertSurfaceFormat(bitmap, SDL_PIXELFORMAT_ARGB8888, 0);
    if (converted == nullptr) return false;
    argb = converted;
  }
  SDL_LockSurface(argb);
  SDL_UpdateTexture(pages[static_cast<std::size_t>(page)], &where, argb->pixels, argb->pitch);
  SDL_UnlockSurface(argb);
  // Null when no conversion was needed, which SDL_FreeSurface ignores.
  SDL_FreeSurface(converted);
  return true;
}

SizeCache::~SizeCache() {
  if (font != nullptr) TTF_CloseFont(font);
}

TTF_Font* FontData::open(int pixel_size) const {
  SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (stream == nullptr) return nullptr;
  // freesrc = 1: the face closes the stream; the bytes themselves stay ours.
  return TTF_OpenFontRW(stream, 1, pixel_size);
}

// A size that fails to open is kept too, with a null font, so it is not tried again. The
// unique_ptr keeps the returned reference good while the map grows.
SizeCache& FontData::size(int pixel_size) {
  auto found = sizes.find(pixel_size);
  if (found != sizes.end()) return *found->second;
  auto cache = std::make_unique<SizeCache>();
  cache->pixel_size = pixel_size;
  cache->font = open(pixel_size);
  if (cache->font != nullptr) {
    TTF_SetFontKerning(cache->font, 0);
    cache->ascent = TTF_FontAscent(cache->font);
  }
  return *sizes.emplace(pixel_size, std::move(cache)).first->second;
}

// The returned number is the raster size really used, and callers scale by it. With only 20 and 24
// around the request, 21 gets 20, while 22 is a tie and gets the larger, 24.
std::pair<int, SizeCache*> FontData::size_for_drawing(int pixel_size) {
  auto found = sizes.find(pixel_size);
  if (found != sizes.end() || sizes.size() < MAX_SIZES) {
    return {pixel_size, &size(pixel_size)};
  }
  auto above = sizes.lower_bound(pixel_size);
  // Larger than every cached size: step back to the largest, which then wins the comparison below
  // because its distance comes out negative.
  if (above == sizes.end()) --above;
  if (above != sizes.begin()) {
    auto below = std::prev(above);
    if (pixel_size - below->first < above->first - pixel_size) above = below;
  }
  return {above->first, above->second.get()};
}

// Failures are cached like successes, so each character is tried once per size. Canvas text keeps
// pointers to these entries while adding more, which works because unordered_map does not move its
// elements on a rehash.
const Glyph& FontData::glyph(SizeCache& cache, char32_t c) {
  auto found = cache.glyphs.find(c);
  if (found != cache.glyphs.end()) return found->second;
  Glyph g;
  if (cache.font != nullptr) {
    int minx = 0, maxx = 0, miny = 0, maxy = 0, advance = 0;
    if (TTF_GlyphMetrics32(cache.font, c, &minx, &maxx, &miny, &maxy, &advance) == 0) {
      g.advance = advance;
      // The rendered bitmap starts at the pen, or left of it when the glyph overhangs.
      g.left = std::min(0, minx);
      // Rendered white so that the vertex colour alone decides the colour of the text.
      static constexpr SDL_Color white{255, 255, 255, 255};
      SDL_Surface* bitmap = cache.pixel_size <= SizeCache::MAX_RASTER
                                ? TTF_RenderGlyph32_Blended(cache.font, c, white)
                                : nullptr;
      if (bitmap != nullptr) {
        if (bitmap->w > 0 && bitmap->h > 0 &&
            device->atlas.place(device->renderer, bitmap, g.page, g.source)) {
          ++device->glyph_uploads;
        } else {
          // place() can fail after it has set the page, so the mark for "nothing to draw" is put
          // back.
          g.page = -1;
        }
        SDL_FreeSurface(bitmap);
      }
    }
  }
  return cache.glyphs.emplace(c, g).first->second;
}

// Goes through size(), not size_for_drawing(), so the exact size is made even when MAX_SIZES is
// reached.
void FontData::warm(int pixel_size, std::u32string_view characters) {
  SizeCache& cache = size(pixel_size);
  for (const char32_t c : characters) glyph(cache, c);
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t c = 0;
    if (b0 < 0x80) {
      c = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      extra = 1;
      c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2;
      c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3;
      c = b0 & 0x07;
    } else {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    // The last continuation byte must lie inside the text; otherwise a single U+FFFD stands for
    // all that remains.
    if (i + static_cast<std::size_t>(extra) >= text.size()) {
      out.push_back(U'\uFFFD');  // truncated sequence at the end
      break;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((b & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      c = (c << 6) | (b & 0x3F);
    }
    if (!ok) {
      out.push_back(U'\uFFFD');
      // Only the lead byte is skipped, so the byte that broke the sequence is read afresh: C3 41
      // gives U+FFFD, then "A".
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

}  // namespace launcher::gfx::detail
