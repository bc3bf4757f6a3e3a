// root() and latest(): where the install root is, and the newest verified release stored in it;
// and the removal of temporary files that dead writers left there.
#include "updates/root.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "constants.hpp"
#include "quillmere/file_descriptor.hpp"
#include "quillmere/owned.hpp"
#include "quillmere/posix_io.hpp"
#include "quillmere/release_limits.hpp"

namespace launcher::updates {
namespace {

// The same bound as a feed download: a stored feed is a copy of one.
constexpr std::size_t MAX_FEED_BYTES = quillmere::FEED_LIMIT;

// The whole content of `name` in the folder, or nothing when it is not a regular file of at most
// MAX_FEED_BYTES. The size on the entry's own metadata is checked first, but the name may be a
// symbolic link (or be replaced by one), so the bytes actually read are bounded as well, and a
// link to a FIFO or a device is neither waited on nor read.
std::optional<std::vector<std::uint8_t>> read_feed(int folder, const char* name) {
  struct stat info {};
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (static_cast<std::uint64_t>(info.st_size) > MAX_FEED_BYTES) return std::nullopt;

  quillmere::FileDescriptor file(
      ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

  // One byte more than allowed tells an oversized file from one of exactly the limit.
  std::vector<std::uint8_t> bytes(MAX_FEED_BYTES + 1);
  const auto total = quillmere::posix::read_full(file.get(), bytes);
  if (!total || *total > MAX_FEED_BYTES) return std::nullopt;
  bytes.resize(*total);
  return bytes;
}

// The process id in a temporary name "<name>.<pid>.part", or nothing for any other name.
std::optional<pid_t> writer_of(std::string_view name) {
  constexpr std::string_view SUFFIX = ".part";
  if (!name.ends_with(SUFFIX)) return std::nullopt;
  name.remove_suffix(SUFFIX.size());
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view digits = name.substr(dot + 1);
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (digits.empty() || digits[0] == '+' || error != std::errc() ||
      end != digits.data() + digits.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

bool running(pid_t pid) {
  // EPERM: the process exists but belongs to someone else.
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace

void remove_stale_temporaries(const std::filesystem::path& root) {
  const quillmere::Owned<DIR, &::closedir> folder(::opendir(root.c_str()));
  if (!folder) return;
  const int folder_fd = ::dirfd(folder.get());
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(folder.get())) {
    const auto pid = writer_of(entry->d_name);
    if (!pid || (*pid != self && running(*pid))) continue;
    // The name itself goes, never what a link there points at. A failure cannot be helped here;
    // the file stays as it was.
    ::unlinkat(folder_fd, entry->d_name, 0);
  }
}

std::expected<std::filesystem::path, Message> root_for(std::string_view platform, const char* home,
                                                       const char* xdg_data_home) {
  // An empty or relative folder would put the install root, whose executables are later started,
  // under whatever the working directory happens to be: such a value counts as not set.
  const auto absolute = [](const char* value) { return value != nullptr && value[0] == '/'; };
  if (!platform.starts_with("linux-")) {
    if (!absolute(home)) return std::unexpected(message::CHECK_PERMISSIONS);
    return macos_root(home, platform);
  }
  std::filesystem::path base;
  if (absolute(xdg_data_home)) {
    base = xdg_data_home;
  } else if (absolute(home)) {
    base = std::filesystem::path(home) / ".local/share";
  } else {
    return std::unexpected(message::CHECK_PERMISSIONS);
  }
  return base / "Quillmere" / "installed" / std::filesystem::path(platform);
}

std::expected<std::filesystem::path, Message> root() {
  return root_for(PLATFORM, std::getenv("HOME"), std::getenv("XDG_DATA_HOME"));
}

std::filesystem::path macos_root(const std::filesystem::path& home, std::string_view platform) {
  return home / "Library/Application Support" / "Quillmere" / "installed" /
         std::filesystem::path(platform);
}

std::optional<Release> latest(const std::filesystem::path& root) {
  const quillmere::Owned<DIR, &::closedir> folder(::opendir(root.c_str()));
  if (!folder) return std::nullopt;
  const int folder_fd = ::dirfd(folder.get());

  std::optional<Release> best;
  while (const dirent* entry = ::readdir(folder.get())) {
    // The extension is the text after the last dot; ".json" alone has none.
    if (std::filesystem::path(entry->d_name).extension() != ".json") continue;
    const auto bytes = read_feed(folder_fd, entry->d_name);
    if (!bytes) continue;
    auto release = verify(*bytes);
    if (!release) continue;
    // Greater or equal: on a tie the later-listed feed wins.
    if (!best || release->revision >= best->revision) best = std::move(*release);
  }
  return best;
}

}  // namespace launcher::updates
