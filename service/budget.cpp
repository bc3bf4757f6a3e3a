/*
 * Derives every pool and queue size from the core count by plain arithmetic: 8 cores give 8 hash
 * slots, 32 queued hashes, 16 account threads and 10 database connections.
 */
#include "budget.hpp"

#include <algorithm>
#include <thread>

namespace service {

namespace {

constexpr std::size_t QUEUED_PER_HASH = 4;
constexpr std::size_t LOOKUP_THREADS = 4;
constexpr std::size_t FILE_QUEUE = 4096;
constexpr std::size_t TICKET_CHECK_CONNECTIONS = 2;

}  // namespace

std::size_t machine_cores() {
  // hardware_concurrency() may return 0 when the count is unknown; the floor covers that too.
  return std::max(2u, std::thread::hardware_concurrency());
}

Budget budget(std::size_t cores, std::size_t account_queue) {
  return {.io_threads = cores,
          .hash_slots = cores,
          .hash_queue = cores * QUEUED_PER_HASH,
          .account_threads = 2 * cores,
          .lookup_threads = LOOKUP_THREADS,
          .account_queue = account_queue,
          .file_threads = cores,
          .file_queue = FILE_QUEUE,
          .database_connections = cores + TICKET_CHECK_CONNECTIONS};
}

}  // namespace service
