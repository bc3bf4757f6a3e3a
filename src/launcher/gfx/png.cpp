// PNG through libpng's simplified interface, which handles every colour type, bit depth, palette
// and transparency chunk in both directions.
#include "gfx/png.hpp"

#include <png.h>

#include <limits>

namespace launcher::gfx::detail {
namespace {

// The decoder's working picture; png_image_free is safe on one never begun.
struct PngImage {
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

}  // namespace

std::expected<RgbaPixels, std::string> decode_png(std::span<const std::uint8_t> encoded) {
  PngImage png;
  if (png_image_begin_read_from_memory(&png.image, encoded.data(), encoded.size()) == 0) {
    return std::unexpected(std::string(png.image.message));
  }
  png.image.format = PNG_FORMAT_RGBA;
  // The canvas takes sizes as int; a picture beyond that is no picture of ours.
  constexpr auto INT_MAX_VALUE = static_cast<png_uint_32>(std::numeric_limits<int>::max());
  if (png.image.width > INT_MAX_VALUE / 4 || png.image.height > INT_MAX_VALUE) {
    return std::unexpected(std::string("PNG picture too large"));
  }
  RgbaPixels pixels{static_cast<int>(png.image.width), static_cast<int>(png.image.height), {}};
  pixels.rgba.resize(PNG_IMAGE_SIZE(png.image));
  if (png_image_finish_read(&png.image, nullptr, pixels.rgba.data(), 0, nullptr) == 0) {
    return std::unexpected(std::string(png.image.message));
  }
  return pixels;
}

std::expected<void, std::string> write_png(const std::filesystem::path& path, int width, int height,
                                           std::span<const std::uint8_t> rgb) {
  if (width <= 0 || height <= 0 ||
      rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    return std::unexpected(std::string("no picture to write"));
  }
  PngImage png;
  png.image.width = static_cast<png_uint_32>(width);
  png.image.height = static_cast<png_uint_32>(height);
  png.image.format = PNG_FORMAT_RGB;
  // Frames are saved for a look or a pixel check, not to be shipped: speed over size (the default
  // compression was most of a preview's time).
  png.image.flags |= PNG_IMAGE_FLAG_FAST;
  if (png_image_write_to_file(&png.image, path.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
    return std::unexpected(std::string(png.image.message));
  }
  return {};
}

}  // namespace launcher::gfx::detail
