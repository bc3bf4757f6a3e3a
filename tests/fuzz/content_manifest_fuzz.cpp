// Content manifests from outside: fetched from the service and read back from the install root.
// The reader must never crash, and a manifest that reads must hold what it promises: sizes that
// add up, chunks within their bounds, paths that pass the rule, and the same bytes when written.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "quillmere/release_limits.hpp"
#include "updates/content_manifest.hpp"
#include "updates/content_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto manifest = launcher::updates::read_manifest(std::span(data, size));
  if (!manifest) return 0;
  std::uint64_t total = 0;
  for (const auto& file : manifest->files) {
    if (launcher::updates::content_path_problem(file.path)) std::abort();
    std::uint64_t sum = 0;
    for (const auto& chunk : manifest->chunks_of(file)) {
      if (chunk.size == 0 || chunk.size > quillmere::CHUNK_SIZE_LIMIT || chunk.stored == 0 ||
          chunk.stored > chunk.size) {
        std::abort();
      }
      sum += chunk.size;
    }
    if (sum != file.size) std::abort();
    total += file.size;
  }
  if (total != manifest->total_size) std::abort();
  const auto again = launcher::updates::write_manifest(*manifest);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  return 0;
}
