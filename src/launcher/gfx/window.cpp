// Window: SDL video with one window and its renderer. Implements window settings (high-DPI,
// multisampling through the OpenGL renderer where granted, icon), the frame driver with vsync or
// a sleeping fallback (idle while minimised, hidden, or covered as occlusion.hpp tells), per-frame
// input, textures from encoded pictures, TrueType fonts, and frame read-back to PNG. Lacks: more
// than one window. SDL 2 sets one icon picture; the other sizes go in through icon_sizes.hpp
// where the platform keeps several.
#include "gfx/window.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "gfx/device.hpp"
#include "gfx/icon_sizes.hpp"
#include "gfx/occlusion.hpp"
#include "gfx/paste_keys.hpp"
#include "gfx/png.hpp"
#include "gfx/sdl_canvas.hpp"

namespace launcher::gfx {

namespace detail {
extern const std::span<const std::uint8_t> default_font;

Device::~Device() {
  atlas.destroy();  // its textures belong to the renderer
  if (renderer != nullptr) SDL_DestroyRenderer(renderer);
  if (window != nullptr) SDL_DestroyWindow(window);
  if (ttf_started) TTF_Quit();
  if (sdl_started) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

TextureData::~TextureData() {
  if (texture != nullptr) SDL_DestroyTexture(texture);
}
}  // namespace detail

int Texture::width() const {
  return data_ ? data_->w : 0;
}
int Texture::height() const {
  return data_ ? data_->h : 0;
}

std::u32string ascii_characters() {
  std::u32string list;
  for (char32_t c = 0; c < 255; ++c) list.push_back(c);
  return list;
}

int scaled_pixel_size(float size, float scale) {
  const double pixels = std::ceil(static_cast<double>(size) * static_cast<double>(scale));
  return static_cast<int>(std::clamp(pixels, 1.0, 65535.0));
}

namespace {

using Clock = std::chrono::steady_clock;

// No field holds more than a few dozen characters, so only the start of a big clipboard is read:
// pasting megabytes costs no more than pasting a line.
constexpr std::size_t PASTE_BYTES = 4096;

bool control_character(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// Appends the clipboard's text, without control characters, to `typed`.
void paste_into(std::u32string& typed) {
  char* text = SDL_GetClipboardText();  // "" when empty or unavailable; freed either way
  if (text == nullptr) return;
  const std::string_view all(text);
  for (const char32_t c : detail::decode_utf8(all.substr(0, PASTE_BYTES))) {
    if (!control_character(c)) typed.push_back(c);
  }
  SDL_free(text);
}

bool pastes(const SDL_Keysym& key) {
  if (key.sym == SDLK_v) return (key.mod & detail::paste_modifier()) != 0;
  if (key.sym == SDLK_INSERT) return (key.mod & KMOD_SHIFT) != 0;
  return false;
}

struct Attempt {
  int samples;
  bool opengl;
};

SDL_Window* create_window(const WindowSettings& s, Uint32 flags, const Attempt& attempt) {
  SDL_GL_ResetAttributes();
  if (attempt.samples > 1) {
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, attempt.samples);
  }
  return SDL_CreateWindow(s.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                          std::max(s.width, 1), std::max(s.height, 1),
                          flags | (attempt.opengl ? SDL_WINDOW_OPENGL : 0));
}

}  // namespace

std::expected<Window, std::string> Window::open(const WindowSettings& settings) {
  auto device = std::make_shared<detail::Device>();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    return std::unexpected(std::string(SDL_GetError()));
  }
  device->sdl_started = true;
  if (TTF_Init() != 0) return std::unexpected(std::string(TTF_GetError()));
  device->ttf_started = true;

  Uint32 flags = SDL_WINDOW_SHOWN;
  if (settings.high_dpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  if (settings.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (settings.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;

  // Multisampling needs the OpenGL renderer and a window made with the sample buffers; when the
  // system refuses, fall back to no multisampling, then to whatever renderer SDL picks.
  std::vector<Attempt> attempts;
  if (settings.samples > 1) attempts.push_back({settings.samples, true});
  attempts.push_back({0, true});
  attempts.push_back({0, false});
  std::string error = "no window";
  for (const Attempt& attempt : attempts) {
    if (attempt.opengl) {
      SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "opengl", SDL_HINT_DEFAULT);
    } else {
      SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
    }
    SDL_Window* window = create_window(settings, flags, attempt);
    if (window == nullptr) {
      error = SDL_GetError();
      continue;
    }
    SDL_Renderer* renderer =
        SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, 0);
    if (renderer == nullptr) {
      error = SDL_GetError();
      SDL_DestroyWindow(window);
      continue;
    }
    device->window = window;
    device->renderer = renderer;
    break;
  }
  SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
  if (device->renderer == nullptr) return std::unexpected(error);
  SDL_SetRenderDrawBlendMode(device->renderer, SDL_BLENDMODE_BLEND);

  if (settings.icon) {
    // SDL 2 takes one picture and scales it for the system; the biggest one scales best. Where
    // the platform keeps several sizes, all three follow.
    SDL_Surface* icon =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(settings.icon->big.data()), 64,
                                           64, 32, 64 * 4, SDL_PIXELFORMAT_RGBA32);
    if (icon != nullptr) {
      SDL_SetWindowIcon(device->window, icon);
      SDL_FreeSurface(icon);
      detail::set_icon_sizes(device->window, *settings.icon);
    }
  }
  SDL_StartTextInput();
  return Window(std::move(device));
}

Window::Window(std::shared_ptr<detail::Device> device)
    : device_(std::move(device)),
      canvas_(std::make_unique<detail::SdlCanvas>(
          device_, std::make_shared<detail::FontData>(device_, detail::default_font))),
      occlusion_(std::make_unique<detail::Occlusion>(device_->window)),
      start_(std::chrono::steady_clock::now()) {}

Window::Window(Window&&) noexcept = default;
Window& Window::operator=(Window&&) noexcept = default;
Window::~Window() = default;

float Window::width() const {
  return canvas_->window_width();
}
float Window::height() const {
  return canvas_->window_height();
}
float Window::display_scale() const {
  return canvas_->output_width() / canvas_->window_width();
}

double Window::clock() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

FrameInput& Window::input() {
  return input_;
}
Canvas& Window::canvas() {
  return *canvas_;
}

void Window::drop_queued_input() {
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
  SDL_FlushEvent(SDL_MOUSEBUTTONDOWN);
  SDL_FlushEvent(SDL_MOUSEBUTTONUP);
}

void Window::gather_input() {
  input_.events.clear();
  // A new event for each key or button; text joins the text right before it.
  const auto next = [this] {
    InputEvent& event = input_.events.emplace_back();
    event.pointer_x = input_.pointer_x;
    event.pointer_y = input_.pointer_y;
    return &event;
  };
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    switch (event.type) {
      case SDL_QUIT:
        closed_ = true;
        break;
      case SDL_MOUSEMOTION:
        input_.pointer_x = static_cast<float>(event.motion.x);
        input_.pointer_y = static_cast<float>(event.motion.y);
        break;
      case SDL_MOUSEBUTTONDOWN:
        input_.pointer_x = static_cast<float>(event.button.x);
        input_.pointer_y = static_cast<float>(event.button.y);
        if (event.button.button == SDL_BUTTON_LEFT) next()->left_pressed = true;
        break;
      case SDL_KEYDOWN: {
        // Auto-repeat is not a key going down.
        if (event.key.repeat != 0) break;
        InputEvent& key = *next();
        key.any_key = true;
        key.shift_held = (event.key.keysym.mod & KMOD_SHIFT) != 0;
        switch (event.key.keysym.sym) {
          case SDLK_ESCAPE:
            key.escape = true;
            break;
          case SDLK_RETURN:
          case SDLK_RETURN2:
          case SDLK_KP_ENTER:
            key.enter = true;
            break;
          case SDLK_SPACE:
            key.space = true;
            break;
          case SDLK_TAB:
            key.tab = true;
            break;
          case SDLK_BACKSPACE:
            key.backspace = true;
            break;
          default:
            if (pastes(event.key.keysym)) paste_into(key.typed);
            break;
        }
        break;
      }
      case SDL_TEXTINPUT: {
        const bool joins = !input_.events.empty() && !input_.events.back().any_key &&
                           !input_.events.back().left_pressed;
        InputEvent& text = joins ? input_.events.back() : *next();
        text.typed += detail::decode_utf8(event.text.text);
        break;
      }
      case SDL_SYSWMEVENT:
        if (event.syswm.msg != nullptr) occlusion_->take(*event.syswm.msg);
        break;
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        ++device_->target_generation;  // every layer must be drawn again
        break;
      default:
        break;
    }
  }
  input_.shift_held = (SDL_GetModState() & KMOD_SHIFT) != 0;
}

void Window::run(const std::function<bool(Window&)>& frame) {
  using namespace std::chrono;
  // A present that returns sooner than one display refresh was not held by vsync (no vsync, a
  // hidden window): then sleep out the rest of the refresh.
  SDL_DisplayMode mode{};
  const int hz = SDL_GetWindowDisplayMode(device_->window, &mode) == 0 && mode.refresh_rate > 0
                     ? std::clamp(mode.refresh_rate, 24, 240)
                     : 60;
  const auto frame_time = duration_cast<Clock::duration>(duration<double>(1.0 / hz));
  while (!closed_) {
    // Nobody sees a hidden or covered window: wait for an event (a restore or an uncovering
    // among them) rather than a display frame that never comes.
    if (!shown_) SDL_WaitEventTimeout(nullptr, static_cast<int>(HIDDEN_FRAME.count()));
    const auto started = Clock::now();
    gather_input();
    if (closed_) break;
    constexpr Uint32 UNSEEN = SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED;
    shown_ = (SDL_GetWindowFlags(device_->window) & UNSEEN) == 0 && !occlusion_->covered();
    canvas_->begin_frame();
    if (!frame(*this)) break;
    canvas_->finish();
    if (!shown_) {
      SDL_RenderFlush(device_->renderer);  // whatever was drawn anyway is not kept for later
      continue;
    }
    SDL_RenderPresent(device_->renderer);
    const auto next = started + frame_time;
    if (Clock::now() < next - frame_time / 8) std::this_thread::sleep_until(next);
  }
}

bool Window::shown() const {
  return shown_;
}

void Window::set_shown(bool shown) {
  if (shown) {
    SDL_ShowWindow(device_->window);
    SDL_RestoreWindow(device_->window);
  } else {
    SDL_HideWindow(device_->window);
  }
}

void Window::set_minimum_size(int width, int height) {
  SDL_SetWindowMinimumSize(device_->window, std::max(width, 1), std::max(height, 1));
}

void Window::warm_default_font(std::span<const int> pixel_sizes) {
  warm(Font{}, pixel_sizes, ascii_characters());
}

void Window::warm(const Font& font, std::span<const int> pixel_sizes,
                  std::u32string_view characters) {
  detail::FontData& data = font.empty() ? canvas_->default_font() : *font.data();
  for (const int size : pixel_sizes) data.warm(std::clamp(size, 1, 65535), characters);
}

std::size_t Window::glyph_uploads() const {
  return device_->glyph_uploads;
}

std::expected<Texture, std::string> Window::load_texture(std::span<const std::uint8_t> encoded) {
  auto pixels = detail::decode_png(encoded);
  if (!pixels) return std::unexpected(pixels.error());
  SDL_Surface* rgba =
      SDL_CreateRGBSurfaceWithFormatFrom(pixels->rgba.data(), pixels->width, pixels->height, 32,
                                         pixels->width * 4, SDL_PIXELFORMAT_RGBA32);
  if (rgba == nullptr) return std::unexpected(std::string(SDL_GetError()));
  SDL_Texture* texture = SDL_CreateTextureFromSurface(device_->renderer, rgba);
  const int w = rgba->w, h = rgba->h;
  SDL_FreeSurface(rgba);
  if (texture == nullptr) return std::unexpected(std::string(SDL_GetError()));
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  // Pictures are drawn stretched to the layout (the backdrop at any window size): sampled
  // linearly, so painted lettering stays smooth rather than losing rows and columns.
  SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
  return Texture(std::make_shared<detail::TextureData>(device_, texture, w, h));
}

std::optional<Font> Window::load_font(std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  auto data = std::make_shared<detail::FontData>(device_, std::move(bytes));
  // Parsing once at a small size tells a font from other bytes.
  TTF_Font* probe = data->open(16);
  if (probe == nullptr) return std::nullopt;
  TTF_CloseFont(probe);
  return Font(std::move(data));
}

std::expected<Image, std::string> Window::read_frame() {
  canvas_->finish();
  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(device_->renderer, &w, &h) != 0) {
    return std::unexpected(std::string(SDL_GetError()));
  }
  Image image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  if (SDL_RenderReadPixels(device_->renderer, nullptr, SDL_PIXELFORMAT_RGB24, image.rgb.data(),
                           w * 3) != 0) {
    return std::unexpected(std::string(SDL_GetError()));
  }
  return image;
}

std::expected<void, std::string> Window::save_png(const std::filesystem::path& path) {
  auto image = read_frame();
  if (!image) return std::unexpected(image.error());
  return detail::write_png(path, image->width, image->height, image->rgb);
}

}  // namespace launcher::gfx
