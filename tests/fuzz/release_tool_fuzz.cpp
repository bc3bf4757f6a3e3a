// The release tool's reading of a feed file and of a public key given on its command line,
// through the same calls its verify command and publish make.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "release/files.hpp"
#include "release/signing_key.hpp"
#include "support/temp_folder.hpp"
#include "updates/feed.hpp"

namespace {
// Both statics are built on the first call and last until the process ends, so each input rewrites
// the same file instead of making a new folder.
const std::filesystem::path& feed_file() {
  static const quillmere::test::TempFolder folder("release-tool-fuzz");
  static const std::filesystem::path file = folder.path() / "macos-arm64.json";
  return file;
}

bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto key = release::parse_public_key(bytes);
  // The key must parse exactly when the input is 64 hex digits in either case: 63 digits, or 64
  // and a line feed, must be refused.
  if (key.has_value() != (size == 64 && std::all_of(bytes.begin(), bytes.end(), hex_digit)))
    std::abort();

  {
    // The inner block closes the stream, which flushes the bytes before the file is opened again
    // and its size compared.
    std::ofstream out(feed_file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  auto file = release::open_regular(feed_file());
  if (!file || !*file || (*file)->size != size) std::abort();
  constexpr std::size_t limit = 8192;
  const auto read = release::read_bounded(**file, limit, feed_file());
  // One byte past the limit is read so that an oversized file shows: 8192 bytes give 8192, 9000
  // give 8193.
  if (!read || read->size() != std::min(size, limit + 1)) std::abort();
  if (!std::equal(read->begin(), read->end(), data)) std::abort();
  // The verdict is dropped, so either answer passes and only a crash in verify counts.
  const std::array<std::uint8_t, 32> any_key{};
  (void)launcher::updates::verify(*read, any_key);
  return 0;
}
