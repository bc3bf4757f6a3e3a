// A "Range" header value against a file size: input is the size in decimal, a line feed, and
// the header value (a first line that is no number counts its own length as the size). A range
// sent is always inside the file, several ranges or a malformed value get the whole file, and
// the unit's case does not matter.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "ranges.hpp"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

bool starts_with_unit(std::string_view header) {
  constexpr std::string_view unit = "bytes=";
  if (header.size() < unit.size()) return false;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    const char c = header[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != unit[i]) return false;
  }
  return true;
}

bool same(const service::RangeAnswer& a, const service::RangeAnswer& b) {
  const auto* range_a = std::get_if<service::ByteRange>(&a);
  const auto* range_b = std::get_if<service::ByteRange>(&b);
  return a.index() == b.index() && (range_a == nullptr || *range_a == *range_b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t line_feed = bytes.find('\n');
  const std::string_view size_text = bytes.substr(0, line_feed);
  const std::string_view header =
      line_feed == std::string_view::npos ? std::string_view() : bytes.substr(line_feed + 1);
  std::uint64_t file_size = size_text.size();
  std::from_chars(size_text.data(), size_text.data() + size_text.size(), file_size);

  const service::RangeAnswer answer = service::byte_range(header, file_size);
  if (const auto* range = std::get_if<service::ByteRange>(&answer)) {
    check(range->first <= range->last && range->last < file_size);
  }
  // Refusing or cutting the file needs one well-formed range in bytes.
  if (!std::holds_alternative<service::WholeFile>(answer)) {
    check(starts_with_unit(header));
    check(header.find(',') == std::string_view::npos);
  }
  // Range units are case-insensitive.
  if (starts_with_unit(header)) {
    const std::string lower = "bytes=" + std::string(header.substr(6));
    check(same(service::byte_range(lower, file_size), answer));
  }
  return 0;
}
