#include "build_marker.hpp"

#include <algorithm>
#include <string_view>

namespace release {
namespace {

constexpr std::string_view PREFIX = "QUILLMERE-LAUNCHER-BUILD=";
// 2^64 - 1 has 20 digits; a marker is never longer than this.
constexpr std::size_t LONGEST = PREFIX.size() + 20 + 1;

}  // namespace

void BuildMarkerScan::add(std::span<const std::uint8_t> block) {
  // The unfinished end of the last block goes in front, so a marker cut in two is whole here.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(tail_.size() + block.size());
  bytes.insert(bytes.end(), tail_.begin(), tail_.end());
  bytes.insert(bytes.end(), block.begin(), block.end());
  scan(bytes, false);
}

void BuildMarkerScan::scan(std::span<const std::uint8_t> bytes, bool final_block) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The last LONGEST bytes may hold the start of a marker that the next block completes; they are
  // kept and scanned again with it (a marker seen twice counts once: it names the same build).
  std::size_t at = 0;
  std::size_t next_tail = text.size() > LONGEST ? text.size() - LONGEST : 0;
  for (;;) {
    at = text.find(PREFIX, at);
    if (at == std::string_view::npos) break;
    std::size_t end = at + PREFIX.size();
    while (end < text.size() && end - at - PREFIX.size() < 21 && text[end] >= '0' &&
           text[end] <= '9') {
      ++end;
    }
    if (end == text.size() && !final_block) {  // cut by the block's end
      next_tail = std::min(next_tail, at);
      break;
    }
    const std::string_view digits = text.substr(at + PREFIX.size(), end - at - PREFIX.size());
    if (end < text.size() && text[end] == '\0' && !digits.empty() && digits.size() <= 20 &&
        (digits.size() == 1 || digits.front() != '0')) {
      std::uint64_t value = 0;
      bool overflow = false;
      for (const char d : digits) {
        const auto digit = static_cast<std::uint64_t>(d - '0');
        if (value > (UINT64_MAX - digit) / 10) overflow = true;
        value = value * 10 + digit;
      }
      if (!overflow) {
        if (found_ && *found_ != value) conflicting_ = true;
        found_ = value;
      }
    }
    at += 1;
  }
  tail_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(next_tail), bytes.end());
}

std::expected<std::optional<std::uint64_t>, std::string> BuildMarkerScan::build() const {
  if (conflicting_) return std::unexpected("it carries more than one launcher build number");
  if (!tail_.empty()) {
    // The last bytes seen could still hold a marker that ended with the file.
    BuildMarkerScan last = *this;
    last.tail_.clear();
    last.scan(tail_, true);
    if (last.conflicting_) return std::unexpected("it carries more than one launcher build number");
    return last.found_;
  }
  return found_;
}

}  // namespace release
