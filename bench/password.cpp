// bench-password: the cost of one password check, and sign-ins per second through Accounts (no
// HTTP) on SQLite and, under tests/support/with-postgres, on PostgreSQL, with one thread per core.
// Target: sign-ins per second at least 0.9 x cores / one hash's time.
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "accounts/accounts.hpp"
#include "accounts/password.hpp"
#include "budget.hpp"
#include "quillmere/session.hpp"
#include "store/store.hpp"
#include "support/postgres_database.hpp"
#include "support/temp_folder.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Times each call of work on its own and returns the middle of the sorted times in milliseconds,
// so one slow call barely moves the result. With 15 runs that is index 7, with 5 runs index 2. An
// even count gives the upper of the two middle values, and runs must be at least 1.
double median_ms(int runs, const auto& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Every thread signs its own players in from its own address, so no limit is reached.
double sign_ins_per_second(service::Store& store, std::size_t threads, int per_thread) {
  const service::Budget budget = service::budget(threads, 0);
  service::Accounts accounts(store, std::chrono::seconds(900), budget.hash_slots,
                             budget.hash_queue);
  for (std::size_t t = 0; t < threads; ++t) {
    // The workers build this same name and password again, so the two bodies must stay in step.
    // Accounts are created one after another before the clock starts, which keeps that work out of
    // the rate.
    const std::string body = quillmere::write_json(
        quillmere::Login{"player" + std::to_string(t), "correct horse battery"});
    if (accounts.create(body, "10.1.0." + std::to_string(t)).status != 200) std::abort();
  }
  // Atomic because all the workers may add to it at once.
  std::atomic<int> failed = 0;
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    // t is copied because the loop goes on changing it while the thread runs. The rest is held by
    // reference, which holds good because every worker is joined before the function returns.
    workers.emplace_back([&, t] {
      const std::string body = quillmere::write_json(
          quillmere::Login{"player" + std::to_string(t), "correct horse battery"});
      for (int i = 0; i < per_thread; ++i) {
        if (accounts.sign_in(body, "10.2.0." + std::to_string(t)).status != 200) ++failed;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed > 0) std::fprintf(stderr, "%d sign-ins failed\n", failed.load());
  // The time runs from before the first thread starts until the last one is joined. For example, 8
  // threads with 20 sign-ins each in 2 s give 80 per second.
  return static_cast<double>(threads) * per_thread / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int per_thread = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::size_t cores = service::machine_cores();
  const std::string argon = *service::hash_password("correct horse battery");
  const double hash = median_ms(
      15, [&] { static_cast<void>(service::password_matches("correct horse battery", argon)); });
  const double unknown = median_ms(15, [] { service::spend_a_check("correct horse battery"); });
  // 21 and 16 are the byte lengths of the password and the salt, so they must change with those
  // strings.
  const double pbkdf2 = median_ms(5, [] {
    unsigned char out[32];
    static_cast<void>(PKCS5_PBKDF2_HMAC("correct horse battery", 21,
                                        reinterpret_cast<const unsigned char*>("0123456789abcdef"),
                                        16, 210000, EVP_sha256(), sizeof out, out));
  });
  std::printf("one check, median: argon2id %.1f ms, unknown name %.1f ms, pbkdf2-210k %.1f ms\n",
              hash, unknown, pbkdf2);
  // hash is in milliseconds, hence the division by 1000. With 8 cores and a 50 ms check the target
  // is 0.9 * 8 / 0.05 = 144 sign-ins per second.
  const double target = 0.9 * static_cast<double>(cores) / (hash / 1000);
  std::printf("cores %zu: target >= %.0f sign-ins/s\n", cores, target);

  // The ceiling: the same number of checks on as many threads, with no store at all.
  {
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < cores; ++t) {
      // The threads share one argon string and only read it, so it needs no lock.
      workers.emplace_back([&] {
        for (int i = 0; i < per_thread; ++i) {
          static_cast<void>(service::password_matches("correct horse battery", argon));
        }
      });
    }
    for (auto& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("hashes only %6.0f checks/s (%zu threads x %d)\n",
                static_cast<double>(cores) * per_thread / seconds, cores, per_thread);
  }

  // Declared before the store, so it is destroyed after it and the folder object outlives the open
  // database.
  quillmere::test::TempFolder folder("bench-password");
  const auto sqlite = service::open_sqlite(folder.path());
  std::printf("SQLite      %6.0f sign-ins/s (%zu threads x %d)\n",
              sign_ins_per_second(*sqlite, cores, per_thread), cores, per_thread);
  if (const auto uri = quillmere::test::fresh_postgres_database()) {
    // Connections come from the budget for the same core count that sign_ins_per_second uses for
    // its hash slots.
    const auto postgres =
        service::open_postgres(*uri, service::budget(cores, 0).database_connections);
    std::printf("PostgreSQL  %6.0f sign-ins/s (%zu threads x %d)\n",
                sign_ins_per_second(*postgres, cores, per_thread), cores, per_thread);
  }
  return 0;
}
