// sha, Sha256, temporary_path, AtomicFile, atomic_write and intact: the local file
// work of the update engine. install() lives in install.cpp with the network code.
#include "updates/artifact.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "updates/feed.hpp"
#include "updates/native/system.hpp"

namespace launcher::updates {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Block size for hashing files: large enough that the system-call cost vanishes next to SHA-256.
constexpr std::size_t HASH_BLOCK = std::size_t{1} << 20;

}  // namespace

std::string sha(std::span<const std::uint8_t> digest) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    text.push_back(DIGITS[byte >> 4]);
    text.push_back(DIGITS[byte & 0x0f]);
  }
  return text;
}

void Sha256::Free::operator()(EVP_MD_CTX* context) const {
  EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  ok_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
}

bool Sha256::update(std::span<const std::uint8_t> bytes) {
  ok_ = ok_ && EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1;
  return ok_;
}

bool Sha256::finish(std::array<std::uint8_t, 32>& digest) {
  unsigned int length = 0;
  ok_ = ok_ && EVP_DigestFinal_ex(context_.get(), digest.data(), &length) == 1 &&
        length == digest.size();
  return ok_;
}

std::filesystem::path temporary_path(const std::filesystem::path& target) {
  std::filesystem::path temporary = target;
  temporary.replace_extension(std::to_string(::getpid()) + ".part");
  return temporary;
}

AtomicFile::AtomicFile(FileDescriptor file, std::filesystem::path temporary,
                       std::filesystem::path target, bool executable)
    : file_(std::move(file)),
      temporary_(std::move(temporary)),
      target_(std::move(target)),
      executable_(executable) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : file_(std::move(other.file_)),
      temporary_(std::exchange(other.temporary_, {})),
      target_(std::move(other.target_)),
      executable_(other.executable_) {}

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
                                                              bool executable) {
  std::filesystem::path temporary = temporary_path(target);
  // O_EXCL: never reuse or truncate a file someone else is writing (another job of this process
  // writing the same target has the same temporary name); it also refuses a symbolic link.
  FileDescriptor file(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!file) return std::unexpected(last_error());
  return AtomicFile(std::move(file), std::move(temporary), target, executable);
}

std::expected<void, std::error_code> AtomicFile::write(std::span<const std::uint8_t> bytes) {
  if (!file_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  while (!bytes.empty()) {
    const ssize_t written = ::write(file_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const std::error_code error = last_error();
      discard();
      return std::unexpected(error);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::error_code> AtomicFile::commit() {
  if (!file_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  std::error_code error;
  if (executable_ && ::fchmod(file_.get(), 0700) != 0) {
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
                                                  bool executable) {
  auto file = AtomicFile::create(path, executable);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

bool intact(const Artifact& artifact, const std::filesystem::path& path) {
  // The length first, from the metadata alone: a wrong-sized file is never read.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != artifact.size) {
    return false;
  }
  // O_NONBLOCK: if the name was swapped for a FIFO since the stat, opening must not hang.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != artifact.size) {
    return false;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

  Sha256 hash;
  std::vector<std::uint8_t> block(HASH_BLOCK);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(file.get(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // A file that grows while it is read is not the artifact either.
    if (total > artifact.size) return false;
    if (!hash.update(std::span(block).first(static_cast<std::size_t>(got)))) return false;
  }
  std::array<std::uint8_t, 32> digest{};
  return total == artifact.size && hash.finish(digest) && sha(digest) == artifact.sha256;
}

}  // namespace launcher::updates
