#include "transfer_rate.hpp"

#include <cmath>
#include <cstdio>

namespace launcher {
namespace {

// The rate is taken over this much of the recent past: long enough to smooth out the bursts of
// parallel transfers, short enough to follow a link that changes.
constexpr auto WINDOW = std::chrono::seconds(5);

std::string number(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// One decimal below ten units, none above: "1.2", "56", "430".
std::string amount(double value) {
  return number(value < 10 ? "%.1f" : "%.0f", value);
}

}  // namespace

void TransferRate::add(std::uint64_t done, std::chrono::steady_clock::time_point now) {
  if (!samples_.empty() && done < samples_.back().done) samples_.clear();
  samples_.push_back({now, done});
  while (samples_.size() > 2 && now - samples_.front().at > WINDOW) samples_.pop_front();
}

double TransferRate::bytes_per_second() const {
  if (samples_.size() < 2) return 0;
  const std::chrono::duration<double> span = samples_.back().at - samples_.front().at;
  if (span < std::chrono::milliseconds(250)) return 0;
  return static_cast<double>(samples_.back().done - samples_.front().done) / span.count();
}

std::string transfer_text(std::uint64_t done, std::uint64_t total, double bytes_per_second) {
  // The unit follows the total, so that both numbers read alike.
  const bool giga = total >= 1'000'000'000;
  const double unit = giga ? 1e9 : 1e6;
  std::string text = amount(static_cast<double>(done) / unit) + " of " +
                     amount(static_cast<double>(total) / unit) + (giga ? " GB" : " MB");
  if (bytes_per_second <= 0) return text;
  text += "   " + amount(bytes_per_second / 1e6) + " MB/s";
  if (done >= total) return text;
  const double seconds = static_cast<double>(total - done) / bytes_per_second;
  if (seconds < 60) {
    text += "   " + number("%.0f", std::ceil(seconds)) + " s left";
  } else if (seconds < 3600) {
    text += "   " + number("%.0f", std::ceil(seconds / 60)) + " min left";
  } else {
    const auto minutes = static_cast<long>(std::ceil(seconds / 60));
    text +=
        "   " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
  }
  return text;
}

}  // namespace launcher
