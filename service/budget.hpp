// How much of the machine the service takes, decided once from its cores and its settings and
// handed down by main: threads, queues, password hashes at once and database connections.
#pragma once

#include <cstddef>

namespace service {

struct Budget {
  std::size_t io_threads = 0;  // one per core: each connection lives on one of them
  std::size_t hash_slots = 0;  // password hashes at once: one per core (19 MiB and a core each)
  std::size_t hash_queue = 0;  // hashes waiting for a slot before 503: a few hundred ms' work
  std::size_t account_threads = 0;  // two per core: one hashes while the other waits on the store
  std::size_t lookup_threads = 0;   // ticket checks: short reads
  std::size_t account_queue = 0;    // sign-ins and ticket checks waiting for a thread before 503
  std::size_t file_threads = 0;     // one per core: release file reads that wait for the disk
  std::size_t file_queue = 0;       // such reads waiting for a thread before one is done inline
  std::size_t database_connections = 0;  // one per hash that may run, two for the ticket checks
};

// The cores this machine offers the service, never fewer than two.
std::size_t machine_cores();

// The budget on `cores` cores with `account_queue` requests allowed to wait (--sign-in-queue).
Budget budget(std::size_t cores, std::size_t account_queue);

}  // namespace service
