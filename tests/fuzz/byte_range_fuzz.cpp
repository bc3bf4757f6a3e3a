// A "Range" header value against a file size: input is the size in decimal, a line feed, and
// the header value (a first line that is no number counts its own length as the size). A range
// sent is always inside the file, several ranges or a malformed value get the whole file, and
// the unit's case does not matter.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_input.hpp"
#include "http/ranges.hpp"

namespace {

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
  const auto [size_text, header] = fuzz::split(fuzz::text(data, size), '\n');
  std::uint64_t file_size = size_text.size();
  std::from_chars(size_text.data(), size_text.data() + size_text.size(), file_size);

  const service::RangeAnswer answer = service::byte_range(header, file_size);
  if (const auto* range = std::get_if<service::ByteRange>(&answer)) {
    fuzz::check(range->first <= range->last && range->last < file_size);
  }
  // Refusing or cutting the file needs one well-formed range in bytes.
  if (!std::holds_alternative<service::WholeFile>(answer)) {
    fuzz::check(starts_with_unit(header));
    fuzz::check(header.find(',') == std::string_view::npos);
  }
  // Range units are case-insensitive.
  if (starts_with_unit(header)) {
    const std::string lower = "bytes=" + std::string(header.substr(6));
    fuzz::check(same(service::byte_range(lower, file_size), answer));
  }
  return 0;
}
