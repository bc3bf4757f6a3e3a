// 8-bit conversion and file output through libpng.
#include "output.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>

namespace paint {

// Turns a float picture into packed bytes and writes bytes to disk as PNG or raw. to_bytes
// produces rows without padding, the layout write_png expects for the same width and channel
// count. write_png owns the file handle, while write_png_file drives libpng on it. Both writers
// report failure through their result and throw nothing of their own.
std::vector<std::uint8_t> to_bytes(const Image& img, bool with_alpha, float dither) {
  // A 4 x 4 Bayer matrix: a fixed pattern compresses far better than random noise.
  static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  const int channels = with_alpha ? 4 : 3;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(img.w) * img.h * channels);
  // Adding 0.5 before floor rounds to nearest, and the clamp catches dither or light pushed
  // outside 0..255.
  auto quant = [](float v, float d) {
    return static_cast<std::uint8_t>(std::clamp(std::floor(v * 255.0f + 0.5f + d), 0.0f, 255.0f));
  };
  for (int y = 0; y < img.h; ++y) {
    for (int x = 0; x < img.w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * img.w + x;
      const float a = img.alpha[i];
      Rgb c = img.px[i];
      // Undoes the premultiplication; fully transparent pixels become black instead of dividing by
      // zero.
      if (with_alpha) c = a > 0 ? c * (1 / a) : Rgb{};
      // The offsets are centred on zero, from -0.46875 to +0.46875 steps at dither 1, so average
      // brightness holds.
      const float d = dither * ((bayer[y & 3][x & 3] + 0.5f) / 16.0f - 0.5f);
      std::uint8_t* p = &out[i * channels];
      p[0] = quant(c.r, d);
      p[1] = quant(c.g, d);
      p[2] = quant(c.b, d);
      if (with_alpha) p[3] = quant(a, 0);
    }
  }
  return out;
}

namespace {

bool write_png_file(std::FILE* f, int w, int h, int channels, const std::uint8_t* bytes) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so any failing call below ends in this cleanup.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, w, h, 8, channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) {
    png_write_row(png, bytes + static_cast<std::size_t>(y) * w * channels);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool write_png(const std::string& path, int w, int h, int channels,
               const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = write_png_file(f, w, h, channels, bytes.data());
  // fclose comes first so the file is closed even after a failed write; it can itself fail while
  // flushing buffered data.
  return std::fclose(f) == 0 && ok;
}

bool write_raw(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Flushing before the test brings out late write errors; a failed open also leaves the stream
  // false.
  return static_cast<bool>(out.flush());
}

}  // namespace paint
