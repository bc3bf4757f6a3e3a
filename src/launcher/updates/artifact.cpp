// sha, temporary_path, AtomicFile, atomic_write and intact: the local file
// work of the update engine. install() lives in install.cpp with the network code.
#include "updates/artifact.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "quillmere/file_descriptor.hpp"
#include "quillmere/hex.hpp"
#include "quillmere/posix_io.hpp"
#include "quillmere/sha256.hpp"
#include "updates/feed.hpp"
#include "updates/system.hpp"

namespace launcher::updates {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Block size for hashing files: large enough that the system-call cost vanishes next to SHA-256.
constexpr std::size_t HASH_BLOCK = std::size_t{1} << 20;

// Block size for writing files: a few MiB keep the disk busy from early on at little cost in
// system calls.
constexpr std::size_t WRITE_BLOCK = std::size_t{8} << 20;

}  // namespace

std::string sha(std::span<const std::uint8_t> digest) {
  return quillmere::hex(digest);
}

std::filesystem::path temporary_path(const std::filesystem::path& target) {
  std::filesystem::path temporary = target;
  temporary.replace_extension(std::to_string(::getpid()) + ".part");
  return temporary;
}

AtomicFile::AtomicFile(quillmere::FileDescriptor file, std::filesystem::path temporary,
                       std::filesystem::path target, FileKind kind)
    : file_(std::move(file)),
      temporary_(std::move(temporary)),
      target_(std::move(target)),
      kind_(kind) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : file_(std::move(other.file_)),
      temporary_(std::exchange(other.temporary_, {})),
      target_(std::move(other.target_)),
      kind_(other.kind_),
      size_(other.size_) {}

AtomicFile::~AtomicFile() {
  discard();
}

void AtomicFile::discard() {
  file_.close();
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());  // a failure to remove cannot be helped here
    temporary_.clear();
  }
}

std::expected<AtomicFile, std::error_code> AtomicFile::create(const std::filesystem::path& target,
                                                              FileKind kind) {
  std::filesystem::path temporary = temporary_path(target);
  // O_EXCL: never reuse or truncate a file someone else is writing (another job of this process
  // writing the same target has the same temporary name); it also refuses a symbolic link.
  quillmere::FileDescriptor file(
      ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!file) return std::unexpected(last_error());
  return AtomicFile(std::move(file), std::move(temporary), target, kind);
}

// Written a block at a time, each block's write-back to the disk started as soon as it is in the
// page cache, so the disk works while the rest is still being copied and the full sync at the
// commit has less left to wait for.
std::expected<void, std::error_code> AtomicFile::write(std::span<const std::uint8_t> bytes) {
  if (!file_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  while (!bytes.empty()) {
    const auto block = bytes.first(std::min(bytes.size(), WRITE_BLOCK));
    if (auto written = quillmere::posix::write_all(file_.get(), block); !written) {
      discard();
      return written;
    }
    native::start_writeback(file_.get(), size_, block.size());
    size_ += block.size();
    bytes = bytes.subspan(block.size());
  }
  return {};
}

std::expected<void, std::error_code> AtomicFile::commit() {
  if (!file_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  std::error_code error;
  if (kind_ == FileKind::Executable && ::fchmod(file_.get(), 0700) != 0) {
    error = last_error();
  } else if (native::full_sync(file_.get()) != 0) {
    error = last_error();
  } else if (file_.close() != 0) {
    error = last_error();
  } else if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    error = last_error();
  } else {
    temporary_.clear();  // it is the target now
    return {};
  }
  discard();
  return std::unexpected(error);
}

std::expected<void, std::error_code> atomic_write(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes,
                                                  FileKind kind) {
  auto file = AtomicFile::create(path, kind);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

bool intact(const Artifact& artifact, const std::filesystem::path& path) {
  return open_intact(artifact, path).has_value();
}

std::optional<quillmere::FileDescriptor> open_intact(const Artifact& artifact,
                                                     const std::filesystem::path& path) {
  // The length first, from the metadata alone: a wrong-sized file is never read.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != artifact.size) {
    return std::nullopt;
  }
  // O_NONBLOCK: if the name was swapped for a FIFO since the stat, opening must not hang.
  quillmere::FileDescriptor file(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != artifact.size) {
    return std::nullopt;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

  quillmere::Sha256 hash;
  std::vector<std::uint8_t> block(HASH_BLOCK);
  std::uint64_t total = 0;
  for (;;) {
    const auto got = quillmere::posix::read_some(file.get(), block);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    total += *got;
    // A file that grows while it is read is not the artifact either.
    if (total > artifact.size) return std::nullopt;
    if (!hash.update(std::span(block).first(*got))) return std::nullopt;
  }
  std::array<std::uint8_t, 32> digest{};
  if (total != artifact.size || !hash.finish(digest) || sha(digest) != artifact.sha256) {
    return std::nullopt;
  }
  return file;
}

}  // namespace launcher::updates
