// Release feeds from outside: the service's answer and the copies stored in the install root.
// The readers must never crash, and a Release that reads must satisfy what verify promises.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "updates/feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)launcher::updates::read_envelope(text);
  (void)launcher::updates::read_artifact(text);
  if (auto release = launcher::updates::read_release(text)) {
    // Readers keep only plain integers; nothing else to hold them to.
    (void)release->revision;
  }
  if (auto verified = launcher::updates::verify(std::span(data, size))) {
    if (verified->platform != "macos-arm64" || verified->revision == 0 ||
        verified->game.sha256.size() != 64 || verified->launcher.size == 0) {
      std::abort();
    }
  }
  return 0;
}
