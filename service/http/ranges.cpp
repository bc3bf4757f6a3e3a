/*
 * Reads a Range header value against a file size and decides between the whole file, one inclusive
 * span and a refusal. Syntax it cannot use falls back to the whole file; only a well-formed range
 * with no byte in the file is refused.
 */
#include "http/ranges.hpp"

#include <charconv>
#include <optional>

namespace service {

namespace {

// Digits only: a sign, a space or a value beyond 64 bits gives none, and the caller sends the
// whole file.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool starts_with_bytes_unit(std::string_view header) {
  constexpr std::string_view unit = "bytes=";
  if (header.size() < unit.size()) return false;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    const char c = header[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != unit[i]) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

RangeAnswer byte_range(std::string_view header, std::uint64_t size) {
  if (!starts_with_bytes_unit(header)) return WholeFile{};
  const std::string_view asked = trimmed(header.substr(6));
  // Several ranges would need a multipart answer that can be many times the file: the whole
  // file once is the bounded answer a client must accept.
  if (asked.find(',') != std::string_view::npos) return WholeFile{};
  const std::size_t dash = asked.find('-');
  if (dash == std::string_view::npos) return WholeFile{};
  const std::string_view first_text = asked.substr(0, dash);
  const std::string_view last_text = asked.substr(dash + 1);

  if (first_text.empty()) {  // the last N bytes
    const auto suffix = number(last_text);
    if (!suffix) return WholeFile{};
    if (*suffix == 0 || size == 0) return Unsatisfiable{};
    // With 1,000 bytes, -200 gives 800 to 999 and -5000 is cut to 0 to 999. The zero test above
    // keeps size - 1 from wrapping.
    const std::uint64_t length = *suffix < size ? *suffix : size;
    return ByteRange{size - length, size - 1};
  }
  const auto first = number(first_text);
  if (!first) return WholeFile{};
  std::optional<std::uint64_t> last;
  if (!last_text.empty()) {
    last = number(last_text);
    // Checked before the size, so a reversed range such as 900-100 gets the whole file even when
    // it starts past the end.
    if (!last || *last < *first) return WholeFile{};
  }
  if (*first >= size) return Unsatisfiable{};
  // With 1,000 bytes, 500- and 500-4000 both end at 999. An empty file never gets here, since any
  // start is at or past its end.
  return ByteRange{*first, last && *last < size ? *last : size - 1};
}

}  // namespace service
