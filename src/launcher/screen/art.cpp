// Art::load: the built-in backdrop and the two system fonts, with their glyph warm-up.
#include "screen/art.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "constants.hpp"

namespace launcher::screen {

namespace detail {
extern const std::span<const std::uint8_t> backdrop_png;
}

namespace {

// The whole file, or nothing when it cannot be read (missing, a folder, no permission).
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (in.bad()) return {};
  return bytes;
}

}  // namespace

std::optional<gfx::Font> load_font(gfx::Loader& loader, const std::filesystem::path& folder,
                                   std::string_view file_name) {
  std::optional<gfx::Font> font = loader.load_font(read_file(folder / file_name));
  if (!font) return std::nullopt;
  // Rasterise every glyph the screens can show now, so the first frames do not stall.
  std::vector<int> sizes;
  for (const int size : ART_WARM_SIZES) {
    sizes.push_back(gfx::scaled_pixel_size(static_cast<float>(size), loader.display_scale()));
  }
  loader.warm(*font, sizes, gfx::ascii_characters());
  return font;
}

std::optional<std::filesystem::path> system_font_folder(std::string_view platform) {
  if (platform.starts_with("macos-")) return std::filesystem::path(FONT_FOLDER);
  return std::nullopt;
}

std::vector<int> warm_up_sizes(float display_scale) {
  constexpr int SIZES[] = {16, 17, 18, 19, 21, 22, 26, 29, 32, 42};
  std::vector<int> sizes;
  for (const int size : SIZES) {
    sizes.push_back(gfx::scaled_pixel_size(static_cast<float>(size), display_scale));
  }
  return sizes;
}

Art Art::load(gfx::Loader& loader) {
  return load(loader, system_font_folder(updates::PLATFORM));
}

Art Art::load(gfx::Loader& loader, const std::optional<std::filesystem::path>& font_folder) {
  auto backdrop = loader.load_texture(detail::backdrop_png);
  if (!backdrop) {
    // The picture is fixed at build time: failing to decode it means a broken build.
    std::fprintf(stderr, "%s\n", backdrop.error().c_str());
    std::exit(EXIT_FAILURE);
  }
  Art art;
  art.backdrop = std::move(*backdrop);
  if (font_folder) {
    art.regular = load_font(loader, *font_folder, "Arial.ttf");
    art.bold = load_font(loader, *font_folder, "Arial Bold.ttf");
  }
  return art;
}

}  // namespace launcher::screen
