// The texts of the rollout options: a percentage ("10"), a schedule of rising percentages
// ("1,5,20,50,100") and a time span ("24h", "30m", "90s", "2d", or plain seconds).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace release {

std::optional<unsigned> parse_percent(std::string_view text);
// Rising percentages, at least one, separated by commas.
std::optional<std::vector<unsigned>> parse_schedule(std::string_view text);
// Seconds, at least 1.
std::optional<std::uint64_t> parse_span(std::string_view text);

}  // namespace release
