// Drives a fuzz target without libFuzzer (clang 14 cannot compile this code base's std::expected
// against libstdc++ 12): every file of the folders given, every prefix of each, and a fixed
// number of deterministic random mutations of each (byte flips, inserts, deletes, JSON tokens).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {
void mutate(std::vector<std::uint8_t>& bytes, std::mt19937& random) {
  static constexpr std::string_view tokens[] = {
      "{", "}",  "[",   "]",    ",",  ":", "\"",           "\\",           "\\u",       "\\ud800",
      "0", "-1", "1e9", "null", "\n", " ", "\"username\"", "\"password\"", "\"ticket\""};
  std::uniform_int_distribution<int> kind(0, 3);
  std::size_t at = bytes.empty() ? 0 : random() % (bytes.size() + 1);
  switch (kind(random)) {
    case 0:
      if (!bytes.empty())
        bytes[at % bytes.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
      break;
    case 1:
      bytes.insert(bytes.begin() + at, static_cast<std::uint8_t>(random()));
      break;
    case 2:
      if (!bytes.empty()) bytes.erase(bytes.begin() + at % bytes.size());
      break;
    default: {
      auto token = tokens[random() % std::size(tokens)];
      bytes.insert(bytes.begin() + at, token.begin(), token.end());
    }
  }
}
}  // namespace

int main(int argc, char** argv) {
  const int mutations =
      std::getenv("FUZZ_MUTATIONS") ? std::atoi(std::getenv("FUZZ_MUTATIONS")) : 20000;
  std::mt19937 random(20261230);
  std::size_t inputs = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
        files.push_back(entry.path());
    } else {
      files.emplace_back(argv[i]);
    }
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<std::uint8_t> seed((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
      for (std::size_t n = 0; n <= seed.size(); ++n) LLVMFuzzerTestOneInput(seed.data(), n);
      std::vector<std::uint8_t> bytes = seed;
      for (int m = 0; m < mutations; ++m) {
        if (m % 8 == 0) bytes = seed;  // short chains of mutations from the seed
        mutate(bytes, random);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      }
      ++inputs;
    }
  }
  std::printf("replayed %zu seeds with %d mutations each\n", inputs, mutations);
  return inputs > 0 ? 0 : 1;
}
