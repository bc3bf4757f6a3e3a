// Chunks of game-size content onto the disk behind the transfers. The threads that receive the
// chunk objects only hand each one over; a few threads of the writer decode it, check its SHA-256
// and write it at its offsets in the staging files, and one more brings the written files to
// stable storage in batches and only then adds their chunks to the journal. So receiving,
// checking, writing and syncing overlap, and the journal still names only chunks that are on
// the disk.
//
// Memory stays bounded: the objects waiting for a thread (at most QUEUE_BYTES, or one object
// larger than that), the buffers kept for reuse (at most SPARE_BYTES), and per thread one object
// being checked and a buffer for a decoded chunk.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "messages.hpp"
#include "quillmere/file_descriptor.hpp"
#include "updates/content_chunk.hpp"
#include "updates/content_manifest.hpp"

namespace launcher::updates {

using ChunkId = std::array<std::uint8_t, 32>;

// The places one chunk goes: file index in the manifest, offset in that file.
using ChunkTargets = std::vector<std::pair<std::size_t, std::uint64_t>>;

class ChunkWriter {
 public:
  // Bytes written between two syncs of the journal.
  static constexpr std::uint64_t JOURNAL_BATCH = std::uint64_t{16} << 20;
  // Written bytes not yet in the journal at which writing waits for the sync: what a kill can
  // cost again, besides the objects queued and in flight.
  static constexpr std::uint64_t UNJOURNALED_LIMIT = 2 * JOURNAL_BATCH;
  // Bytes of objects waiting for a thread at which handing over waits.
  static constexpr std::uint64_t QUEUE_BYTES = std::uint64_t{16} << 20;
  // Capacity of the buffers kept for buffer().
  static constexpr std::uint64_t SPARE_BYTES = std::uint64_t{16} << 20;
  // Threads that decode, check and write: together they keep ahead of a fast link even for
  // content that is all compressed (a core decodes about 1 GB/s and hashes about 1.5 GB/s).
  static constexpr std::size_t THREADS = 3;

  // Writes into the manifest's files under `files` (each preallocated at its size), and appends
  // the names of synced chunks to `journal`.
  ChunkWriter(const Manifest& manifest, std::filesystem::path files,
              const std::filesystem::path& journal);
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;
  ~ChunkWriter();

  // Hands over an object as it arrived from the service, to be decoded, checked against `chunk`
  // and written to `targets` (both outlive the writer). Waits while the queue is full. False once
  // the writer has failed: nothing more will be written.
  bool submit(const ChunkRef& chunk, const ChunkTargets& targets, std::vector<std::uint8_t> object);

  // An empty buffer for the next object: one a thread is done with, when there is one, so that
  // receiving does not fault fresh pages in for every object.
  std::vector<std::uint8_t> buffer();

  // Writes a chunk's bytes the caller has already checked, on the caller's thread.
  bool write_checked(const ChunkRef& chunk, const ChunkTargets& targets,
                     std::span<const std::uint8_t> bytes);

  // Bytes written so far, each target counted.
  std::uint64_t written() const;

  // Lets the queue run dry (or drops it after a failure), syncs whatever was written and adds it
  // to the journal, and stops the threads. The first failure: "Release verification failed." for
  // an object that is not its chunk, "Check permissions and free space." for the disk.
  std::expected<void, Message> finish();

 private:
  struct Arrived {
    const ChunkRef* chunk;
    const ChunkTargets* targets;
    std::vector<std::uint8_t> object;
  };
  // What a thread needs for compressed chunks: the buffer made on the first one.
  struct Decoding {
    ChunkDecoder decoder;
    std::unique_ptr<std::uint8_t[]> buffer;
  };
  using SharedFile = std::shared_ptr<quillmere::FileDescriptor>;

  // A checking thread: objects from the queue until it ends or the writer fails.
  void check_and_write();
  // Decodes and checks one object and writes it; false (and the writer failed) otherwise.
  bool check_and_write(const Arrived& arrived, Decoding& decoding);
  // The syncer: a batch whenever one is full or files must be let go.
  void sync_batches();
  // Writes checked bytes to every target, then adds the chunk to the batch.
  bool write(const ChunkRef& chunk, const ChunkTargets& targets,
             std::span<const std::uint8_t> bytes);
  // The open file of a target, opened when it is not; none once the writer has failed.
  SharedFile file(std::size_t index);
  // With `lock` held (released meanwhile): syncs the files of the batch, then appends its chunks
  // to the journal and syncs that; false when a step failed.
  bool sync_batch(std::unique_lock<std::mutex>& lock);
  // With the lock held: records the first failure and wakes every waiting thread.
  void fail(Message message);

  const Manifest& manifest_;
  std::filesystem::path files_;
  quillmere::FileDescriptor journal_;

  mutable std::mutex mutex_;
  std::condition_variable queued_;         // an object queued, or the end
  std::condition_variable room_;           // an object taken from the queue, or a failure
  std::condition_variable batch_changed_;  // a batch full, synced, or the end
  std::deque<Arrived> queue_;
  std::uint64_t queued_bytes_ = 0;
  std::vector<std::vector<std::uint8_t>> spare_;  // buffers done with, for buffer()
  std::uint64_t spare_bytes_ = 0;
  std::unordered_map<std::size_t, SharedFile> open_;   // files kept open between batches
  std::unordered_map<std::size_t, SharedFile> dirty_;  // written since the batch began
  std::vector<ChunkId> batch_;                         // chunks written since the batch began
  std::uint64_t batch_bytes_ = 0;
  std::uint64_t unjournaled_ = 0;  // written, not yet in the journal (this batch and a syncing one)
  std::uint64_t written_ = 0;
  bool sync_wanted_ = false;  // a thread waits for files to be closed
  bool ending_ = false;       // nothing more will be queued
  bool stopping_ = false;     // the syncer ends
  std::optional<Message> failure_;

  Decoding own_;  // the caller's, when there are no threads
  std::vector<std::thread> threads_;
  std::thread syncer_;
};

}  // namespace launcher::updates
