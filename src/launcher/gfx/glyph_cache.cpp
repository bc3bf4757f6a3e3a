// The glyph cache: glyphs rasterised by SDL_ttf once per (font, pixel size) and packed into atlas
// textures, so that drawing text only adds textured quads. Missing glyphs are rasterised on first
// use; warming a size ahead of time keeps uploads out of the frame loop.
#include <algorithm>
#include <vector>

#include "gfx/device.hpp"

namespace launcher::gfx::detail {

namespace {

SDL_Texture* new_page(SDL_Renderer* renderer, int w, int h) {
  SDL_Texture* page =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
  if (page == nullptr) return nullptr;
  SDL_SetTextureBlendMode(page, SDL_BLENDMODE_BLEND);
  // A fresh texture's content is undefined; the padding between glyphs must be transparent.
  const std::vector<std::uint32_t> zeros(static_cast<std::size_t>(w) * h, 0);
  SDL_UpdateTexture(page, nullptr, zeros.data(), w * 4);
  return page;
}

}  // namespace

Atlas::~Atlas() {
  for (SDL_Texture* page : pages) SDL_DestroyTexture(page);
}

bool Atlas::place(SDL_Renderer* renderer, SDL_Surface* bitmap, int& page, SDL_Rect& where) {
  const int w = bitmap->w, h = bitmap->h;
  if (w + PAD > PAGE || h + PAD > PAGE) {
    // Too big for a shared page (a huge text size): a page of its own.
    SDL_Texture* own = new_page(renderer, w, h);
    if (own == nullptr) return false;
    pages.push_back(own);
    page_sizes.push_back(-1);
    page = static_cast<int>(pages.size()) - 1;
    where = SDL_Rect{0, 0, w, h};
  } else {
    const bool need_page = pages.empty() || page_sizes.back() != PAGE;
    if (!need_page && shelf_x + w + PAD > PAGE) {
      shelf_y += shelf_h;
      shelf_x = 0;
      shelf_h = 0;
    }
    if (need_page || shelf_y + h + PAD > PAGE) {
      SDL_Texture* fresh = new_page(renderer, PAGE, PAGE);
      if (fresh == nullptr) return false;
      pages.push_back(fresh);
      page_sizes.push_back(PAGE);
      shelf_x = shelf_y = shelf_h = 0;
    }
    page = static_cast<int>(pages.size()) - 1;
    where = SDL_Rect{shelf_x + PAD, shelf_y + PAD, w, h};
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

SizeCache& FontData::size(int pixel_size) {
  auto found = sizes.find(pixel_size);
  if (found != sizes.end()) return *found->second;
  auto cache = std::make_unique<SizeCache>();
  cache->font = open(pixel_size);
  if (cache->font != nullptr) {
    TTF_SetFontKerning(cache->font, 0);
    cache->ascent = TTF_FontAscent(cache->font);
  }
  return *sizes.emplace(pixel_size, std::move(cache)).first->second;
}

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
      static constexpr SDL_Color white{255, 255, 255, 255};
      SDL_Surface* bitmap = TTF_RenderGlyph32_Blended(cache.font, c, white);
      if (bitmap != nullptr) {
        if (bitmap->w > 0 && bitmap->h > 0 &&
            atlas.place(device->renderer, bitmap, g.page, g.source)) {
          ++device->glyph_uploads;
        } else {
          g.page = -1;
        }
        SDL_FreeSurface(bitmap);
      }
    }
  }
  return cache.glyphs.emplace(c, g).first->second;
}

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
      c = (c << 6) | (b & 0x3F);
    }
    if (!ok) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

}  // namespace launcher::gfx::detail
