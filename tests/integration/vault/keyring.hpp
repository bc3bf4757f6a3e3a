// Test access to the private Secret Service of tests/support/with-secret-service, through
// secret-tool and gdbus: an independent view of the saved-login item, beside the vault's own.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <optional>
#include <string>
#include <string_view>

namespace vault_test {

// The saved-login item's address, as other tools name it.
inline constexpr const char* ITEM = "service com.ferrow.quillmere.launcher account Quillmere";

// Whether the harness's private keyring is there; the store tests never touch any other.
inline bool private_keyring() {
  return ::getenv("WITH_SECRET_SERVICE_COLLECTION") != nullptr;
}

// Runs a shell command, feeding it `input`; true when it exits 0.
inline bool run_with_input(const std::string& command, std::string_view input) {
  FILE* pipe = ::popen(command.c_str(), "w");
  if (!pipe) return false;
  const bool written = std::fwrite(input.data(), 1, input.size(), pipe) == input.size();
  const int status = ::pclose(pipe);
  return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a shell command; its standard output when it exits 0.
inline std::optional<std::string> run_for_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

// Writes the item's data directly (replacing any item with the same attributes).
inline bool store_item(std::string_view data) {
  return run_with_input(std::string("secret-tool store --label='written by a test' ") + ITEM, data);
}

// The item's data, or nothing when secret-tool finds no item.
inline std::optional<std::string> lookup_item() {
  return run_for_output(std::string("secret-tool lookup ") + ITEM + " 2>/dev/null");
}

// How many items carry the saved login's attributes, locked or not.
inline int count_items() {
  const auto listing = run_for_output(std::string("secret-tool search --all ") + ITEM);
  if (!listing) return -1;
  int count = 0;
  for (std::size_t at = listing->find("[/"); at != std::string::npos;
       at = listing->find("[/", at + 1)) {
    ++count;
  }
  return count;
}

// Removes every such item (secret-tool answers 1 when there was none).
inline void clear_items() {
  (void)run_for_output(std::string("secret-tool clear ") + ITEM + " 2>/dev/null");
}

// Locks the default collection through the Secret Service's own Lock call. Unlocking again
// needs a prompt, so a test that locks runs in a process (and keyring) of its own.
inline bool lock_default_collection() {
  const char* collection = ::getenv("WITH_SECRET_SERVICE_COLLECTION");
  if (!collection) return false;
  return run_for_output(std::string("gdbus call --session --dest org.freedesktop.secrets "
                                    "--object-path /org/freedesktop/secrets --method "
                                    "org.freedesktop.Secret.Service.Lock \"['") +
                        collection + "']\"")
      .has_value();
}

}  // namespace vault_test
