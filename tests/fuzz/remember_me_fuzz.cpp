// The remember-me file as the vault reads it back: whatever the file holds, the box and the
// automatic sign-in follow from exactly "on" and "off", and the credential store is not touched.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/temp_folder.hpp"
#include "vault/vault.hpp"

namespace {
const std::filesystem::path& root() {
  static const quillmere::test::TempFolder folder("remember-me-fuzz");
  return folder.path();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream file(root() / "remember-me", std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) std::abort();
  }
  const launcher::vault::Vault vault(root());
  if (vault.checked() != (bytes != "off")) std::abort();
  if (vault.enabled() != (bytes == "on")) std::abort();
  // Without "on" the saved login is never read: nothing, and no failure.
  if (bytes != "on") {
    const auto login = vault.load();
    if (!login || *login) std::abort();
  }
  return 0;
}
