// install(artifact): download unless an intact copy is in place, check length and SHA-256, report
// progress, and write the file into the install root atomically.
//
// The download runs at the link's pace rather than the CPU's: the bytes go straight from libcurl's
// buffer into one buffer of the artifact's full size, and a second thread hashes that buffer
// behind the download, so the digest is ready almost as soon as the last byte has arrived.
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "jobs.hpp"
#include "quillmere/sha256.hpp"
#include "updates/artifact.hpp"
#include "updates/connection.hpp"
#include "updates/feed.hpp"
#include "updates/system.hpp"

namespace launcher::updates {

namespace {

// Progress is reported at most once per this many bytes received, plus the final report.
constexpr std::uint64_t REPORT_STEP = 65536;

// The hashing thread is told of new bytes once per this many.
constexpr std::size_t HASH_STEP = 1 << 20;

enum class Outcome { Receiving, TooLong };

// Hashes the front of a buffer that is being filled, on a thread of its own, after mapping the
// whole buffer in ahead of the download. The filling thread announces with filled() how much of
// the buffer is ready; those bytes are never written again.
class BehindHash {
 public:
  BehindHash(std::uint8_t* data, std::size_t capacity) : data_(data), capacity_(capacity) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      thread_ = std::thread();  // no second thread: digest() hashes everything at the end
    }
  }
  BehindHash(const BehindHash&) = delete;
  BehindHash& operator=(const BehindHash&) = delete;
  ~BehindHash() { stop(); }

  // The thread is woken once per HASH_STEP at most: waking it for every TLS record (16 KiB)
  // cost both threads a system call each time, and the hash trails by at most one step.
  void filled(std::size_t bytes) {
    if (bytes - announced_ < HASH_STEP && bytes != capacity_) return;
    announced_ = bytes;
    {
      const std::lock_guard lock(mutex_);
      filled_ = bytes;
    }
    wake_.notify_one();
  }

  // The digest of the first `total` bytes; false when the hash failed.
  bool digest(std::size_t total, std::array<std::uint8_t, 32>& out) {
    stop();
    if (hashed_ < total && !hash_.update(std::span(data_ + hashed_, total - hashed_))) return false;
    hashed_ = total;
    return hash_.finish(out);
  }

 private:
  void run() {
    // Faulting the pages in takes a fraction of the download's time, so it stays ahead of it.
    native::prefault(data_, capacity_);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return filled_ > hashed_ || done_; });
      if (filled_ <= hashed_) return;  // done, and everything announced is hashed
      const std::size_t ready = filled_;
      lock.unlock();
      const bool ok = hash_.update(std::span(data_ + hashed_, ready - hashed_));
      lock.lock();
      if (!ok) return;  // digest() meets the failure again and reports it
      hashed_ = ready;
    }
  }

  void stop() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  std::uint8_t* data_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t announced_ = 0;  // the filling thread's own
  std::size_t filled_ = 0;     // guarded by mutex_
  std::size_t hashed_ = 0;     // guarded by mutex_ while the thread runs
  bool done_ = false;          // guarded by mutex_
  quillmere::Sha256 hash_;     // the hashing thread's until it is joined
  std::thread thread_;
};

}  // namespace

std::optional<ArtifactBytes> ArtifactBytes::reserve(std::size_t capacity) {
  void* memory = ::mmap(nullptr, std::max<std::size_t>(capacity, 1), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return std::nullopt;
  return ArtifactBytes(static_cast<std::uint8_t*>(memory), capacity);
}

void ArtifactBytes::append(std::span<const std::uint8_t> piece) {
  std::memcpy(data_ + size_, piece.data(), piece.size());
  size_ += piece.size();
}

ArtifactBytes::ArtifactBytes(ArtifactBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

ArtifactBytes::~ArtifactBytes() {
  if (data_ != nullptr) ::munmap(data_, std::max<std::size_t>(capacity_, 1));
}

std::expected<ArtifactBytes, Message> download(const Artifact& artifact, Connection& connection,
                                               std::string_view ticket, Sender& sender,
                                               Message label, std::uint64_t* received) {
  // The whole artifact is held until it is checked; the feed's limit on `size` bounds this.
  auto reserved = ArtifactBytes::reserve(artifact.size);
  if (!reserved) return std::unexpected(message::CHECK_PERMISSIONS);
  ArtifactBytes& buffer = *reserved;
  std::uint64_t reported = 0;
  Outcome outcome = Outcome::Receiving;
  BehindHash hash(buffer.data(), artifact.size);

  Request request{
      .method = Method::Get,
      .url = connection.origin() + "/releases/" + artifact.sha256 + ".bin",
      .headers = {"Authorization: Bearer " + std::string(ticket)},
      .body = {},
      .bound = Bound::Download,
      .wants_body = [](long status) { return status == 200; },
      .on_body =
          [&](std::span<const std::uint8_t> piece) {
            if (piece.size() > buffer.room()) {
              outcome = Outcome::TooLong;  // the excess is never stored
              return BodyRead::Stop;
            }
            buffer.append(piece);
            const std::uint64_t total = buffer.size();
            hash.filled(total);
            if (total == artifact.size || total - reported >= REPORT_STEP) {
              // A window that no longer listens changes nothing for the download.
              static_cast<void>(sender.send(event::Progress{
                  .label = label,
                  .fraction = static_cast<float>(total) / static_cast<float>(artifact.size)}));
              reported = total;
            }
            return BodyRead::More;
          },
  };

  const auto response = connection.send(request);
  if (received != nullptr) *received = buffer.size();
  std::array<std::uint8_t, 32> digest{};
  const bool hashed = hash.digest(buffer.size(), digest);
  if (const auto refused = update_refusal(response)) return std::unexpected(*refused);
  if (outcome != Outcome::Receiving || buffer.size() != artifact.size || !hashed ||
      sha(digest) != artifact.sha256) {
    return std::unexpected(message::RELEASE_VERIFICATION_FAILED);
  }
  return std::move(*reserved);
}

std::expected<std::filesystem::path, Message> install(const Artifact& artifact,
                                                      const std::filesystem::path& root,
                                                      Connection& connection,
                                                      std::string_view ticket, Sender& sender,
                                                      Message label, std::uint64_t* received) {
  std::filesystem::path installed = root / artifact.sha256;
  if (intact(artifact, installed)) return installed;
  const auto bytes = download(artifact, connection, ticket, sender, label, received);
  if (!bytes) return std::unexpected(bytes.error());
  if (!atomic_write(installed, bytes->bytes(), FileKind::Executable))
    return std::unexpected(message::CHECK_PERMISSIONS);
  return installed;
}

}  // namespace launcher::updates
