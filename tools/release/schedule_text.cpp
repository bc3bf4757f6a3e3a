/*
 * Turns the rollout options' text into numbers, strictly: any text that does not match in full
 * gives nullopt, never a partial value. All three parsers rest on digits, with parse_schedule
 * reaching it through parse_percent.
 */
#include "schedule_text.hpp"

#include <charconv>
#include <limits>

namespace release {

namespace {

// Refuses signs, spaces and leading zeros such as "05". The limit of 12 characters also keeps
// parse_span from overflowing: 999999999999 days in seconds is about 8.6e16, well within 64 bits.
std::optional<std::uint64_t> digits(std::string_view text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<unsigned> parse_percent(std::string_view text) {
  const auto value = digits(text);
  if (!value || *value > 100) return std::nullopt;
  return static_cast<unsigned>(*value);
}

std::optional<std::vector<unsigned>> parse_schedule(std::string_view text) {
  std::vector<unsigned> steps;
  for (;;) {
    const std::size_t comma = text.find(',');
    const auto step = parse_percent(text.substr(0, comma));
    // Steps must strictly rise, so "5,5" fails, as does "1," with its empty last step.
    if (!step || (!steps.empty() && *step <= steps.back())) return std::nullopt;
    steps.push_back(*step);
    if (comma == std::string_view::npos) return steps;
    text.remove_prefix(comma + 1);
  }
}

std::optional<std::uint64_t> parse_span(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 's':
        unit = 1;
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'd':
        unit = 86'400;
        break;
      default:
        // Zero marks "no unit letter": "90" keeps its last digit and counts as seconds, while
        // "10x" goes on whole and fails in digits.
        unit = 0;
        break;
    }
    if (unit != 0)
      text.remove_suffix(1);
    else
      unit = 1;
  }
  const auto value = digits(text);
  if (!value || *value == 0) return std::nullopt;
  return *value * unit;
}

}  // namespace release
