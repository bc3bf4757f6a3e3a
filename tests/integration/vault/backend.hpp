// The credential-store backend under the vault's behaviour table (vault_table.cpp): one test
// executable per backend links the table with the vault over that backend and with one file that
// defines these functions (secret_service_backend.cpp, keychain_backend.cpp). They give the table
// a view of the saved-login item that does not go through the vault, and the failures the
// backend can stage in this process, so that both backends answer the same table alike.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"

namespace vault_test {

// One way the store fails. `stage` makes it so (true when that worked); the store stays so for
// the rest of the test.
struct Fault {
  std::string name;
  std::function<bool()> stage;
};

namespace backend {

// Whether this process has a store of its own that the tests may fill and empty (never the
// user's real one).
bool ready();
// Removes every saved-login item and whatever the last test staged.
void clear();
// Writes the item's data as another program would (replacing any item it had).
bool put(std::string_view data);
// The item's data as another program reads it; nothing when there is none.
std::optional<std::string> data();
// How many items carry the saved login's service and account.
int count();
// Whether any call reached the store since clear(), where the backend can tell.
std::optional<bool> asked();
// Whether everything the store handed out (references, buffers) was given back.
bool settled();
// The failures this process can stage.
std::vector<Fault> faults();

}  // namespace backend

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The file's bytes, or nothing when it cannot be opened as a file.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(path)) return std::nullopt;
  return quillmere::test::read_file(path);
}

}  // namespace vault_test
