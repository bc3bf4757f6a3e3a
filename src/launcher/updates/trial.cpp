// Launcher builds on trial: the proven and start-count marks, and which file this process runs
// from. Both marks are written through atomic_write like every file of the install root.
#include "updates/trial.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <string>

#include "quillmere/file_descriptor.hpp"
#include "updates/artifact.hpp"
#include "updates/root.hpp"
#include "updates/system.hpp"

namespace launcher::updates {
namespace {

// The count in a starts mark: a few decimal digits. Anything unreadable counts as none yet.
int read_starts(const std::filesystem::path& mark) {
  quillmere::FileDescriptor file(
      ::open(mark.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return 0;
  std::array<char, 16> text{};
  ssize_t got = 0;
  do {
    got = ::read(file.get(), text.data(), text.size());
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return 0;
  int count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + got, count);
  if (error != std::errc() || end != text.data() + got || count < 0) return 0;
  return count;
}

bool is_digest_name(std::string_view name) {
  return name.size() == 64 && std::ranges::all_of(name, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::filesystem::path proven_mark(const std::filesystem::path& root, std::string_view sha256) {
  return root / ("proven-" + std::string(sha256));
}

std::filesystem::path starts_mark(const std::filesystem::path& root, std::string_view sha256) {
  return root / ("starts-" + std::string(sha256));
}

bool proven(const std::filesystem::path& root, std::string_view sha256) {
  struct stat info {};
  return ::lstat(proven_mark(root, sha256).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool failed(const std::filesystem::path& root, std::string_view sha256) {
  return !proven(root, sha256) && read_starts(starts_mark(root, sha256)) >= TRIAL_STARTS;
}

bool count_start(const std::filesystem::path& root, std::string_view sha256) {
  const std::filesystem::path mark = starts_mark(root, sha256);
  const std::string count = std::to_string(read_starts(mark) + 1);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(count.data());
  return atomic_write(mark, std::span(bytes, count.size()), FileKind::Data).has_value();
}

bool is_running_program(const std::filesystem::path& file) {
  const auto program = native::running_program();
  struct stat running {};
  struct stat other {};
  return program && ::stat(program->path.c_str(), &running) == 0 &&
         ::stat(file.c_str(), &other) == 0 && running.st_dev == other.st_dev &&
         running.st_ino == other.st_ino;
}

void prove_running_build() {
  const auto install_root = root();
  if (!install_root) return;
  const auto program = native::running_program();
  if (!program || !is_digest_name(program->name)) return;
  // Only a launcher file of this install root: the same name there must be this very file.
  if (!is_running_program(*install_root / program->name)) return;
  if (proven(*install_root, program->name)) return;
  // A mark that cannot be written leaves the build on trial; nothing else depends on it.
  static_cast<void>(atomic_write(proven_mark(*install_root, program->name), {}, FileKind::Data));
}

}  // namespace launcher::updates
