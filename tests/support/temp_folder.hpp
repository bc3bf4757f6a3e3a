// A fresh folder under the system's temporary directory, owned by one object and removed with
// everything in it when that object goes. Each test makes its own, so tests run in parallel.
//
//   quillmere::test::TempFolder home("job");     // e.g. /tmp/job-Xa81Qz, mode 0700
//   std::ofstream(home / "record") << "...";
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quillmere::test {

class TempFolder {
 public:
  // The folder is named `<prefix>-XXXXXX`, so a left-over one tells which test made it. Throws
  // std::runtime_error when mkdtemp fails.
  explicit TempFolder(std::string_view prefix = "quillmere") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
  }
  ~TempFolder() { remove(); }

  // Moving hands the folder over; the moved-from object owns nothing and removes nothing.
  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFolder& operator=(TempFolder&& other) noexcept {
    if (this != &other) {
      remove();
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  // Clean-up never fails a test: whatever cannot be removed is left behind.
  void remove() noexcept {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }

  std::filesystem::path path_;
};

}  // namespace quillmere::test
