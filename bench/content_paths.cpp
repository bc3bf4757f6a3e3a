// bench-content-paths: the content path rule over a whole manifest's list, as the launcher applies
// it each time it reads a manifest (before every start of a game with content) and the release
// tool at publishing: all-ASCII names, which take the fast path, and accented and Cyrillic names,
// which are decoded, decomposed and case folded.
//   bench-content-paths [PATHS] [RUNS]      default 200000 paths, 9 runs
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "timing.hpp"
#include "updates/content_path.hpp"

namespace {

std::vector<std::string> paths(std::size_t count, const char* folder, const char* name) {
  std::vector<std::string> list;
  list.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back(std::string(folder) + "/" + std::to_string(i / 1000) + "/" + name + "-" +
                   std::to_string(i) + ".pak");
  }
  return list;
}

void run(const char* what, const std::vector<std::string>& list, int runs) {
  std::vector<double> times;
  for (int i = 0; i <= runs; ++i) {
    const auto start = bench::Clock::now();
    bool refused = false;
    for (const auto& path : list)
      refused = refused || launcher::updates::content_path_problem(path);
    refused = refused || launcher::updates::content_paths_problem(list);
    const double ms = bench::since(start);
    if (refused) {
      std::fprintf(stderr, "bench-content-paths: the %s list was refused\n", what);
      std::exit(1);
    }
    if (i > 0) times.push_back(ms);  // the first run warms the allocator and caches
  }
  const double ms = bench::median(times);
  std::printf("%-10s median %8.1f ms  (%6.0f ns a path)\n", what, ms,
              ms * 1e6 / static_cast<double>(list.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  std::printf("paths: %zu, %d runs each\n", count, runs);
  run("ASCII", paths(count, "Data/Levels", "Level"), runs);
  run("accented",
      paths(count,
            "Donn\xc3\xa9"
            "es/Ni\xc3\xa9veaux",
            "\xc3\x89t\xc3\xa9"),
      runs);
  run("Cyrillic",
      paths(count, "\xd0\x94\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5",
            "\xd0\xa3\xd1\x80\xd0\xbe\xd0\xb2\xd0\xb5\xd0\xbd\xd1\x8c"),
      runs);
  return 0;
}
