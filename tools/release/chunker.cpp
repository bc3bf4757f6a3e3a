// The gear hash takes one shift and one table look-up a byte. Before the average size a cut needs
// two more zero bits than after it (normalisation level 2), which narrows the spread of sizes
// around the average; the mask bits are the hash's highest ones, those that depend on the most
// recent 64 bytes.
#include "chunker.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace release {
namespace {

// A fixed table: chunk names must not change between runs or builds of the tool.
constexpr std::array<std::uint64_t, 256> gear_table() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = 0x5175696c6c6d6572;  // splitmix64
  for (auto& entry : table) {
    state += 0x9e3779b97f4a7c15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    entry = z ^ (z >> 31);
  }
  return table;
}

constexpr auto GEAR = gear_table();

constexpr std::uint64_t top_bits(int count) {
  return count <= 0 ? 0 : ~std::uint64_t{0} << (64 - count);
}

}  // namespace

std::size_t first_chunk(std::span<const std::uint8_t> data, const ChunkSizes& sizes) {
  if (data.size() <= sizes.min) return data.size();
  const int bits = std::bit_width(sizes.average) - 1;
  const std::uint64_t strict = top_bits(bits + 2);
  const std::uint64_t loose = top_bits(bits - 2);
  const std::size_t normal = std::min(sizes.average, data.size());
  const std::size_t end = std::min(sizes.max, data.size());
  std::uint64_t hash = 0;
  std::size_t i = sizes.min;
  for (; i < normal; ++i) {
    hash = (hash << 1) + GEAR[data[i]];
    if ((hash & strict) == 0) return i + 1;
  }
  for (; i < end; ++i) {
    hash = (hash << 1) + GEAR[data[i]];
    if ((hash & loose) == 0) return i + 1;
  }
  return end;
}

}  // namespace release
