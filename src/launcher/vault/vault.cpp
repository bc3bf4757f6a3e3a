// The saved login over the remember-me file and the credential store (store.hpp).
#include "vault/vault.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmere/file_descriptor.hpp"
#include "quillmere/posix_io.hpp"
#include "updates/artifact.hpp"
#include "vault/store.hpp"

namespace launcher::vault {

namespace {

constexpr std::string_view ON = "on";
constexpr std::string_view OFF = "off";
constexpr std::string_view SIGNED_OUT = "signed-out";

// Longer than any of the three words: content this long can only be "other content", so a
// large or endless file (a FIFO, a device) is never read past this.
constexpr std::size_t READ_LIMIT = 16;

// The whole remember-me file, at most READ_LIMIT bytes of it; nothing when it cannot be read
// (missing, a folder, no permission, a read error).
std::optional<std::string> read_word(const std::filesystem::path& path) {
  quillmere::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return std::nullopt;
  std::array<std::uint8_t, READ_LIMIT> buffer{};
  const auto n = quillmere::posix::read_full(file.get(), buffer);
  if (!n) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(buffer.data()), *n);
}

bool in_own_groups(gid_t group) {
  if (group == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

// Whether the file's own mode and owner let this process write it (the name itself: a link is
// not followed). The rename that replaces the file would pass over a read-only file, and root
// passes every permission check, so the mode bits are read here: a player who made the file
// read-only has chosen that it stays as it is. A missing file, or one that cannot be looked at,
// is left to the write itself.
bool may_write(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return true;
  if (S_ISLNK(st.st_mode)) return true;  // replaced, never written through
  if (st.st_uid == ::geteuid()) return (st.st_mode & S_IWUSR) != 0;
  if (in_own_groups(st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
  return (st.st_mode & S_IWOTH) != 0;
}

// Replaces the file with one holding the word, with no line feed, the way every file of the install
// root is replaced: an exclusive temporary file, a full sync and a rename. A symbolic link planted
// under the name is replaced, never followed, and a reader sees the old word or the new one. A
// file that its mode and owner keep from this process is refused, not replaced.
bool write_word(const std::filesystem::path& path, std::string_view word) {
  // An abandoned job may save or forget while its successor does. atomic_write names its temporary
  // file by the process, so two writes of this process at once would collide on that name and one
  // of them fail; taking turns keeps both.
  static std::mutex one_writer;
  const std::lock_guard turn(one_writer);
  if (!may_write(path)) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(word.data());
  return updates::atomic_write(path, std::span(bytes, word.size()), updates::FileKind::Data)
      .has_value();
}

}  // namespace

Vault::Vault(const std::filesystem::path& root)
    : service_(SERVICE), remember_path_(root / "remember-me") {}

bool Vault::checked() const {
  const auto word = read_word(remember_path_);
  return !(word && *word == OFF);
}

bool Vault::enabled() const {
  const auto word = read_word(remember_path_);
  return word && *word == ON;
}

std::expected<std::optional<quillmere::Login>, Message> Vault::load() const {
  if (!enabled()) return std::nullopt;
  auto data = native::read(service_, ACCOUNT);
  if (!data) return std::unexpected(message::SAVED_LOGIN_UNAVAILABLE);
  if (!*data) return std::nullopt;
  auto login = quillmere::read_json<quillmere::Login>(**data);
  if (!login) return std::unexpected(message::SAVED_LOGIN_UNAVAILABLE);
  if (!quillmere::username_ok(login->username) || !quillmere::password_ok(login->password)) {
    return std::unexpected(message::SAVED_LOGIN_UNAVAILABLE);
  }
  return std::optional<quillmere::Login>(std::move(*login));
}

std::expected<void, Message> Vault::save(const quillmere::Login& login) const {
  const std::string data = quillmere::write_json(login);
  if (!native::store(service_, ACCOUNT, data)) {
    return std::unexpected(message::COULD_NOT_SAVE_LOGIN);
  }
  if (!write_word(remember_path_, ON)) {
    // Without "on" nobody would read the item again: take it back out of the store.
    (void)native::remove(service_, ACCOUNT);
    return std::unexpected(message::COULD_NOT_SAVE_LOGIN);
  }
  return {};
}

std::expected<void, Message> Vault::forget(Forget why) const {
  // A player who had unticked the box stays unticked after a log-out.
  const std::string_view word = why == Forget::ByPlayer || !checked() ? OFF : SIGNED_OUT;
  const bool written = write_word(remember_path_, word);
  auto removed = native::remove(service_, ACCOUNT);
  if (!removed) return removed;
  if (!written) return std::unexpected(message::COULD_NOT_REMOVE_LOGIN);
  return {};
}

}  // namespace launcher::vault
