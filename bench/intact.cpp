// bench-intact: Artifact::intact on a 128 MiB file against `openssl dgst -sha256` on the same file,
// as the ratio of the medians of several timed runs (target: at most 1.1). Both read a warm page
// cache after one untimed run each. Usage: bench-intact [RUNS] (default 9).
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quillmere/sha256.hpp"
#include "timing.hpp"
#include "updates/artifact.hpp"
#include "updates/feed.hpp"

extern char** environ;

namespace {

using bench::Clock;
using bench::median;
constexpr std::uint64_t SIZE = std::uint64_t{1} << 27;

// Writes SIZE pseudo-random bytes and returns their digest text.
std::string make_file(const std::filesystem::path& path) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::exit(1);
  quillmere::Sha256 hash;
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (std::uint64_t done = 0; done < SIZE; done += block.size() * 8) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(block.data()),
                                              block.size() * 8);
    hash.update(bytes);
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) std::exit(1);
  }
  std::fclose(out);
  std::array<std::uint8_t, 32> digest{};
  hash.finish(digest);
  return launcher::updates::sha(digest);
}

double time_intact(const launcher::updates::Artifact& artifact, const std::filesystem::path& path) {
  const auto start = Clock::now();
  const bool intact = launcher::updates::intact(artifact, path);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!intact) {
    std::fprintf(stderr, "intact() said no to the benchmark file\n");
    std::exit(1);
  }
  return seconds;
}

// The whole `openssl dgst -sha256 FILE` process, its output discarded.
double time_openssl(const std::filesystem::path& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = "openssl", command = "dgst", algorithm = "-sha256", file = path.string();
  char* argv[] = {program.data(), command.data(), algorithm.data(), file.data(), nullptr};
  const auto start = Clock::now();
  pid_t child = 0;
  int status = 0;
  if (posix_spawnp(&child, "openssl", &actions, nullptr, argv, environ) != 0 ||
      waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "openssl dgst failed\n");
    std::exit(1);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::string pattern = (std::filesystem::temp_directory_path() / "bench-intact-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path folder = pattern;
  const std::filesystem::path path = folder / "artifact";
  const launcher::updates::Artifact artifact{make_file(path), SIZE};

  time_intact(artifact, path);  // warm the page cache for both
  time_openssl(path);
  std::vector<double> intact, openssl;
  for (int i = 0; i < runs; ++i) {  // interleaved, so that drift affects both alike
    intact.push_back(time_intact(artifact, path));
    openssl.push_back(time_openssl(path));
  }
  std::filesystem::remove_all(folder);

  const double mib = static_cast<double>(SIZE) / (1 << 20);
  const double a = median(intact), b = median(openssl);
  std::printf("file: 128 MiB, %d runs each\n", runs);
  std::printf("Artifact::intact      median %8.1f ms  (%6.0f MiB/s)\n", a * 1000, mib / a);
  std::printf("openssl dgst -sha256  median %8.1f ms  (%6.0f MiB/s)\n", b * 1000, mib / b);
  std::printf("ratio intact/openssl  %.3f  (target <= 1.1)\n", a / b);
  return 0;
}
