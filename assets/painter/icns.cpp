// quillmere-icns: the application bundle's icon file, painted from the same art as the window icon.
//   quillmere-icns <output .icns> <folder for the PNG of each size>
// Every entry is a PNG, of the sizes an icon set holds (16 to 512 at one and two pixels per point);
// each size is also written as icon-<n>.png so the bundle's check can compare the entries with it.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "icon.hpp"
#include "output.hpp"

namespace {

// The entry types of an icon set and the pixel size of each.
struct Entry {
  const char* type;
  int pixels;
};
constexpr Entry ENTRIES[] = {
    {"icp4", 16},  {"ic11", 32},  {"icp5", 32},  {"ic12", 64},  {"ic07", 128},
    {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024},
};

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

bool read_all(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.good() || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quillmere-icns <output .icns> <png folder>\n");
    return 2;
  }
  const std::string icns_path = argv[1];
  const std::string folder = std::string(argv[2]) + "/";

  std::map<int, std::vector<std::uint8_t>> pngs;
  for (const Entry& entry : ENTRIES) {
    if (pngs.contains(entry.pixels)) continue;
    const int n = entry.pixels;
    const std::string path = folder + "icon-" + std::to_string(n) + ".png";
    if (!paint::write_png(path, n, n, 4, paint::to_bytes(paint::icon(n), true, 0)) ||
        !read_all(path, pngs[n])) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }

  // 'icns', the file's length, then each entry: its type, its length with the 8-byte header, data.
  std::vector<std::uint8_t> body;
  for (const Entry& entry : ENTRIES) {
    const auto& png = pngs[entry.pixels];
    body.insert(body.end(), entry.type, entry.type + 4);
    put_u32(body, static_cast<std::uint32_t>(png.size() + 8));
    body.insert(body.end(), png.begin(), png.end());
  }
  std::vector<std::uint8_t> file{'i', 'c', 'n', 's'};
  put_u32(file, static_cast<std::uint32_t>(body.size() + 8));
  file.insert(file.end(), body.begin(), body.end());
  std::ofstream out(icns_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "cannot write %s\n", icns_path.c_str());
    return 1;
  }
  return 0;
}
