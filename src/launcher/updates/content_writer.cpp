#include "updates/content_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>

#include "quillmere/posix_io.hpp"
#include "quillmere/release_limits.hpp"
#include "updates/content_chunk.hpp"
#include "updates/system.hpp"

namespace launcher::updates {
namespace {

// Files held open at once; reaching it syncs the batch early, after which they are closed.
constexpr std::size_t OPEN_FILES = 64;

// Starts `body` on a thread of its own: false when the system gives none.
bool start(std::thread& thread, std::function<void()> body) {
  try {
    thread = std::thread(std::move(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

ChunkWriter::ChunkWriter(const Manifest& manifest, std::filesystem::path files,
                         const std::filesystem::path& journal)
    : manifest_(manifest), files_(std::move(files)) {
  journal_ = quillmere::FileDescriptor(
      ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  // A record cut short by a crash is cut off, so that the records appended after it line up.
  struct stat info {};
  if (!journal_ || ::fstat(journal_.get(), &info) != 0 ||
      ::ftruncate(journal_.get(), info.st_size - (info.st_size % off_t{sizeof(ChunkId)})) != 0) {
    failure_ = message::CHECK_PERMISSIONS;
  }
  // Where the system gives fewer threads, or none, the work is done on the caller's thread: no
  // checking thread, and submit() checks and writes there; no syncer, and write() syncs a full
  // batch there.
  if (!start(syncer_, [this] { sync_batches(); })) return;
  threads_.reserve(THREADS);
  for (std::size_t i = 0; i < THREADS; ++i) {
    std::thread thread;
    if (!start(thread, [this] { check_and_write(); })) break;
    threads_.push_back(std::move(thread));
  }
}

ChunkWriter::~ChunkWriter() {
  static_cast<void>(finish());
}

bool ChunkWriter::submit(const ChunkRef& chunk, const ChunkTargets& targets,
                         std::vector<std::uint8_t> object) {
  if (threads_.empty()) {
    Arrived arrived{&chunk, &targets, std::move(object)};
    return check_and_write(arrived, own_);
  }
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] {
    return queue_.empty() || queued_bytes_ + object.size() <= QUEUE_BYTES || failure_;
  });
  if (failure_ || ending_) return false;
  queued_bytes_ += object.size();
  queue_.push_back(Arrived{&chunk, &targets, std::move(object)});
  queued_.notify_one();
  return true;
}

bool ChunkWriter::write_checked(const ChunkRef& chunk, const ChunkTargets& targets,
                                std::span<const std::uint8_t> bytes) {
  return write(chunk, targets, bytes);
}

std::uint64_t ChunkWriter::written() const {
  const std::lock_guard lock(mutex_);
  return written_;
}

std::expected<void, Message> ChunkWriter::finish() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  queued_.notify_all();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  batch_changed_.notify_all();
  if (syncer_.joinable()) syncer_.join();
  // What was written stays usable for the next try, even after a failure.
  std::unique_lock lock(mutex_);
  if (!sync_batch(lock)) fail(message::CHECK_PERMISSIONS);
  open_.clear();
  if (failure_) return std::unexpected(*failure_);
  return {};
}

void ChunkWriter::check_and_write() {
  Decoding decoding;
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [&] { return !queue_.empty() || ending_ || failure_; });
    if (failure_ || queue_.empty()) return;
    Arrived arrived = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= arrived.object.size();
    room_.notify_one();
    lock.unlock();
    const bool put = check_and_write(arrived, decoding);
    lock.lock();
    if (!put) return;
    if (spare_bytes_ + arrived.object.capacity() <= SPARE_BYTES) {
      spare_bytes_ += arrived.object.capacity();
      arrived.object.clear();
      spare_.push_back(std::move(arrived.object));
    }
  }
}

std::vector<std::uint8_t> ChunkWriter::buffer() {
  const std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  std::vector<std::uint8_t> spare = std::move(spare_.back());
  spare_.pop_back();
  spare_bytes_ -= spare.capacity();
  return spare;
}

bool ChunkWriter::check_and_write(const Arrived& arrived, Decoding& decoding) {
  const ChunkRef& chunk = *arrived.chunk;
  std::span<const std::uint8_t> bytes = arrived.object;
  bool good = false;
  if (chunk.compressed()) {
    if (!decoding.buffer) {
      decoding.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(quillmere::CHUNK_SIZE_LIMIT);
    }
    const std::span out(decoding.buffer.get(), chunk.size);
    good = chunk.size <= quillmere::CHUNK_SIZE_LIMIT && decoding.decoder.decode(chunk, bytes, out);
    bytes = out;
  } else {
    // Stored as it is: checked where it arrived, and written from there.
    good = bytes.size() == chunk.size && chunk_matches(chunk, bytes);
  }
  if (!good) {
    const std::lock_guard lock(mutex_);
    fail(message::RELEASE_VERIFICATION_FAILED);
    return false;
  }
  return write(chunk, *arrived.targets, bytes);
}

bool ChunkWriter::write(const ChunkRef& chunk, const ChunkTargets& targets,
                        std::span<const std::uint8_t> bytes) {
  {
    std::unique_lock lock(mutex_);
    if (!syncer_.joinable() && batch_bytes_ >= JOURNAL_BATCH && !sync_batch(lock)) {
      fail(message::CHECK_PERMISSIONS);
    }
    batch_changed_.wait(lock, [&] { return unjournaled_ < UNJOURNALED_LIMIT || failure_; });
    if (failure_) return false;
  }
  for (const auto& [index, offset] : targets) {
    const SharedFile fd = file(index);
    if (!fd) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::pwrite(fd->get(), bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        const std::lock_guard lock(mutex_);
        fail(message::CHECK_PERMISSIONS);
        return false;
      }
      done += static_cast<std::size_t>(put);
    }
    const std::lock_guard lock(mutex_);
    // Kept open until the batch is synced, even when the syncer let the file go meanwhile.
    dirty_.try_emplace(index, fd);
    open_.try_emplace(index, fd);
    written_ += bytes.size();
    unjournaled_ += bytes.size();
    batch_bytes_ += bytes.size();
  }
  std::unique_lock lock(mutex_);
  // Every target written and marked for the batch's sync: the chunk may enter the journal.
  batch_.push_back(chunk.id);
  if (batch_bytes_ >= JOURNAL_BATCH) batch_changed_.notify_all();
  return true;
}

ChunkWriter::SharedFile ChunkWriter::file(std::size_t index) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (failure_) return nullptr;
    if (const auto found = open_.find(index); found != open_.end()) return found->second;
    if (open_.size() < OPEN_FILES) break;
    if (!syncer_.joinable()) {
      if (!sync_batch(lock)) fail(message::CHECK_PERMISSIONS);
      continue;
    }
    sync_wanted_ = true;
    batch_changed_.notify_all();
    batch_changed_.wait(lock);
  }
  const auto path = files_ / manifest_.files[index].path;
  auto fd = std::make_shared<quillmere::FileDescriptor>(
      ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!*fd) {
    fail(message::CHECK_PERMISSIONS);
    return nullptr;
  }
  open_.emplace(index, fd);
  return fd;
}

void ChunkWriter::sync_batches() {
  std::unique_lock lock(mutex_);
  for (;;) {
    batch_changed_.wait(lock, [&] {
      return batch_bytes_ >= JOURNAL_BATCH || sync_wanted_ || stopping_ || failure_;
    });
    if (stopping_ || failure_) return;
    if (!sync_batch(lock)) {
      fail(message::CHECK_PERMISSIONS);
      return;
    }
  }
}

bool ChunkWriter::sync_batch(std::unique_lock<std::mutex>& lock) {
  const auto files = std::exchange(dirty_, {});
  const auto chunks = std::exchange(batch_, {});
  const std::uint64_t bytes = std::exchange(batch_bytes_, 0);
  sync_wanted_ = false;
  lock.unlock();
  // Writes of the next batch go on meanwhile; a sync that catches some of them does no harm.
  bool synced = std::all_of(files.begin(), files.end(), [](const auto& entry) {
    return native::full_sync(entry.second->get()) == 0;
  });
  if (synced && !chunks.empty()) {
    const std::span<const std::uint8_t> records(chunks.front().data(),
                                                chunks.size() * sizeof(ChunkId));
    synced = journal_ && quillmere::posix::write_all(journal_.get(), records) &&
             native::full_sync(journal_.get()) == 0;
  }
  lock.lock();
  unjournaled_ -= bytes;
  // Files not written since their sync are closed: they are opened again when a chunk comes.
  std::erase_if(open_, [&](const auto& entry) { return !dirty_.contains(entry.first); });
  batch_changed_.notify_all();
  return synced;
}

void ChunkWriter::fail(Message message) {
  if (!failure_) failure_ = message;
  queued_.notify_all();
  room_.notify_all();
  batch_changed_.notify_all();
}

}  // namespace launcher::updates
