// A bound on the password hashes that run at once. Each Argon2id hash holds 19 MiB and a core
// for its whole time, so a burst of sign-ins must wait in a short queue, and beyond that queue
// is turned away (503) rather than piling up threads and memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

namespace service {

class HashSlots {
 public:
  // Up to `running` hashes at once and `waiting` callers queued for a turn.
  HashSlots(std::size_t running, std::size_t waiting);

  // A turn to hash, held until it is destroyed.
  class Turn {
   public:
    explicit Turn(HashSlots& slots) : slots_(&slots) {}
    Turn(Turn&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (slots_ != nullptr) slots_->leave();
    }

   private:
    HashSlots* slots_;
  };

  // Waits for a turn; none at once when the queue is already full.
  std::optional<Turn> enter();

  // How many hold a turn and how many wait for one, for tests and metrics.
  std::size_t running() const;
  std::size_t waiting() const;

 private:
  void leave();

  const std::size_t most_running_;
  const std::size_t most_waiting_;
  mutable std::mutex mutex_;
  std::condition_variable turn_free_;
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;
};

}  // namespace service
