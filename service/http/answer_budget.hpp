// A bound on the bytes of answers in flight across all connections of a service: the release
// file pieces read and sealed but not yet taken by their clients. A slow reader holds its piece
// until the client takes it, so without a bound two thousand of them hold gigabytes.
#pragma once

#include <atomic>
#include <cstddef>

namespace service {

class AnswerBudget {
 public:
  explicit AnswerBudget(std::size_t bytes) : free_(bytes) {}
  AnswerBudget(const AnswerBudget&) = delete;
  AnswerBudget& operator=(const AnswerBudget&) = delete;

  // Takes up to `want` bytes: all of them while the budget is roomy, less as it runs low (an
  // eighth of what is left, never below `least`), none when fewer than `least` are left.
  // Returns what was taken, to be given back once the piece has left.
  std::size_t take(std::size_t want, std::size_t least);
  void give(std::size_t bytes) { free_.fetch_add(bytes, std::memory_order_relaxed); }

  std::size_t left() const { return free_.load(std::memory_order_relaxed); }

  // Counts a file answer from its first piece to its end. When the last answer of a burst of
  // them ends, what the burst's pieces and connections left in the allocator's free lists goes
  // back to the system: otherwise a service that once served two thousand slow readers keeps
  // their hundreds of megabytes resident for good.
  class Sending {
   public:
    explicit Sending(AnswerBudget& budget);
    Sending(const Sending&) = delete;
    Sending& operator=(const Sending&) = delete;
    ~Sending();

   private:
    AnswerBudget& budget_;
  };

 private:
  std::atomic<std::size_t> free_;
  std::atomic<std::size_t> sending_ = 0;
  std::atomic<std::size_t> most_sending_ = 0;  // since memory was last given back
};

}  // namespace service
