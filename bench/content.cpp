// bench-content: game-size content from quillmere-service on loopback over TLS. A seeded
// synthetic game (default 4096 MiB in files of 128 MiB) is published with quillmere-release, then:
//   fresh install (the launch job in a process of its own) against the larger of a parallel
//     `curl` of the same objects to /dev/null with as many connections and `dd` writing and
//     syncing the same bytes;
//   a patch to a mutated next revision: bytes fetched against the bytes of the new chunks;
//   kill -9 at random moments of a fresh install, then the resume: every file intact, and what
//     was fetched twice per kill;
//   repair after damaging a few files: bytes fetched against the damaged chunks;
//   peak resident memory of an install;
//   a synthetic 100 GiB manifest (no data): its size, verify and read, plan against another.
//
//   bench-content [MiB] [runs] [kill rounds]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "constants.hpp"
#include "jobs.hpp"
#include "launch/job.hpp"
#include "quillmere/sha256.hpp"
#include "support/service_fixture.hpp"
#include "support/signing.hpp"
#include "timing.hpp"
#include "updates/artifact.hpp"
#include "updates/connection.hpp"
#include "updates/content.hpp"
#include "updates/content_manifest.hpp"
#include "updates/feed.hpp"
#include "updates/root.hpp"
#include "updates/signin.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;
using bench::since;
using launcher::updates::Manifest;

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
constexpr std::uint64_t FILE_SIZE = 128 * MIB;

// The same seed gives the same bytes, which lets the patch step rebuild a pack file in memory from
// its number instead of reading it back. Only whole 8-byte words are written: a 20-byte vector
// would get bytes 0 to 15 and keep its last four.
void fill_random(std::vector<char>& bytes, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t value = random();
    std::memcpy(bytes.data() + i, &value, 8);
  }
}

void write_bytes(const fs::path& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `bench-content --child ORIGIN CA USER TICKET [--repair]`: the launch job once, in HOME; prints
// its peak resident memory (VmHWM) in kB.
int child(int argc, char** argv) {
  std::ifstream ca(argv[3]);
  std::stringstream pem;
  pem << ca.rdbuf();
  const launcher::launch::ServiceAddress address{argv[2], pem.str()};
  auto [sender, receiver] = launcher::channel();
  const bool repair = argc > 6 && std::string_view(argv[6]) == "--repair";
  const auto result = launcher::launch::run(
      launcher::input::Resume{quillmere::GameTicket{argv[4], argv[5]}}, sender, 6, address, {},
      repair ? launcher::updates::ContentCheck::Full : launcher::updates::ContentCheck::Quick);
  // Failures go to standard error with exit code 1, so standard output holds nothing but the
  // memory figure that run_job parses.
  if (!result || !std::holds_alternative<launcher::Ready>(*result)) {
    std::fprintf(stderr, "job failed: %s\n",
                 result ? "no Ready" : std::string(result.error()).c_str());
    return 1;
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The number starts after the six characters of the label. atol skips the blanks before it and
    // stops at the unit, so a line with 51200 kB prints as 51200.
    if (line.starts_with("VmHWM:")) std::printf("%ld\n", std::atol(line.c_str() + 6));
  }
  return 0;
}

// The first three fields of /proc/loadavg: how busy the shared machine was.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The running service, the signed-in player's ticket and the folders that the steps share. main
// has to fill in ticket before job_command is used, and game before publish, because both paste
// these fields into a shell command.
struct Bench {
  quillmere::test::ServiceFixture service;
  quillmere::GameTicket ticket;
  fs::path work;
  fs::path game;

  std::uint64_t objects_sent(std::size_t from) const { return service.objects_sent(from); }
  // A position in the service's log. Taken before a step and handed to objects_sent afterwards, it
  // limits the count to what was sent during that step.
  std::size_t mark() const { return service.log().size(); }

  // The path goes through this process's pid because the command runs under a shell and env, where
  // /proc/self/exe would name another program. HOME selects the install that the job works on, so
  // calling again with the same home continues with what is already there.
  std::string job_command(const fs::path& home, bool repair = false) const {
    return "env HOME='" + home.string() + "' '/proc/" + std::to_string(::getpid()) +
           "/exe' --child '" + service.origin() + "' '" + quillmere::test::dev_ca_file().string() +
           "' '" + ticket.username + "' '" + ticket.ticket + "'" + (repair ? " --repair" : "");
  }
  // Runs the job to its end: the peak resident memory in kB, or -1.
  long run_job(const fs::path& home, bool repair = false) const {
    FILE* output = ::popen(job_command(home, repair).c_str(), "r");
    if (output == nullptr) return -1;
    char line[64] = {};
    // The line is read before pclose, which waits for the job and gives its exit status. Both must
    // succeed: a job that exits with 0 but prints nothing also counts as a failure.
    const bool got = std::fgets(line, sizeof line, output) != nullptr;
    if (::pclose(output) != 0 || !got) return -1;
    return std::atol(line);
  }

  bool publish(std::uint64_t revision) const {
    const std::string command = std::string(QUILLMERE_BENCH_RELEASE_TOOL) + " publish --key '" +
                                quillmere::test::dev_release_key().string() + "' --releases '" +
                                service.releases().string() + "' --version 1." +
                                std::to_string(revision) + " --revision " +
                                std::to_string(revision) + " --launcher-build 6 --game '" +
                                QUILLMERE_BENCH_GAME + "' --launcher '" + QUILLMERE_BENCH_LAUNCHER +
                                "' --any-format --content '" + game.string() + "' > /dev/null";
    return std::system(command.c_str()) == 0;
  }

  // Reads the feed from disk on each call and so describes the revision published last. The first
  // revision's content therefore has to be fetched before the second is published. A feed that
  // does not verify, or a release without content, gives a default Content.
  launcher::updates::Content content() const {
    std::ifstream in(service.releases() / "macos-arm64.json", std::ios::binary);
    const std::string feed((std::istreambuf_iterator<char>(in)), {});
    const auto release = launcher::updates::verify(
        {reinterpret_cast<const std::uint8_t*>(feed.data()), feed.size()});
    return release && release->content ? *release->content : launcher::updates::Content{};
  }
  Manifest manifest(const launcher::updates::Content& content) const {
    std::ifstream in(service.releases() / (content.manifest + ".bin"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return launcher::updates::read_manifest(
               {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})
        .value_or(Manifest{});
  }
};

// Counts each distinct chunk once, however many files use it, and leaves out the ids in `except`
// when one is given. With chunks A (100 bytes), A again and B (50), the total is 150 with no
// exceptions and 100 when B is excepted.
std::uint64_t stored_bytes(const Manifest& m,
                           const std::set<std::array<std::uint8_t, 32>>* except) {
  std::set<std::array<std::uint8_t, 32>> seen;
  std::uint64_t total = 0;
  for (const auto& chunk : m.chunks) {
    if (except != nullptr && except->contains(chunk.id)) continue;
    if (seen.insert(chunk.id).second) total += chunk.stored;
  }
  return total;
}

// The synthetic 100 GiB manifest: 4000 files of 25 MiB in chunks of 256 KiB, random names.
Manifest synthetic(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Manifest m;
  constexpr std::uint32_t CHUNK = 256 << 10;
  constexpr std::uint32_t PER_FILE = 100;
  for (std::uint32_t f = 0; f < 4000; ++f) {
    char name[64];
    std::snprintf(name, sizeof name, "data/pack%02u/file%05u.pak", f / 100, f);
    // The fourth value is the index of the file's first chunk, so the entry must be added before
    // its chunks are: file 0 starts at chunk 0, file 1 at 100, file 2 at 200.
    m.files.push_back({name, std::uint64_t{CHUNK} * PER_FILE, false, m.chunks.size(), PER_FILE});
    for (std::uint32_t c = 0; c < PER_FILE; ++c) {
      launcher::updates::ChunkRef chunk;
      // Four 8-byte random values fill the 32-byte id, so the ids are in practice all different
      // and the manifest has 400000 distinct chunks.
      for (std::size_t i = 0; i < 32; i += 8) {
        const std::uint64_t value = random();
        std::memcpy(chunk.id.data() + i, &value, 8);
      }
      chunk.size = CHUNK;
      chunk.stored = CHUNK - 1000;
      m.chunks.push_back(chunk);
    }
    m.total_size += std::uint64_t{CHUNK} * PER_FILE;
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  // This program is also the job it measures: run_job starts it again with --child. The test comes
  // first so that such a process does not set up a service and a game of its own.
  if (argc >= 6 && std::string_view(argv[1]) == "--child") return child(argc, argv);
  const std::uint64_t mib = argc > 1 ? std::max<std::uint64_t>(128, std::atoll(argv[1])) : 4096;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int kill_rounds = argc > 3 ? std::max(0, std::atoi(argv[3])) : 20;

  Bench bench;
  bench.service.add_player("Bench", "bench password");
  auto connection =
      launcher::updates::Connection::open(bench.service.origin(), quillmere::test::dev_ca_pem());
  if (!connection) return 1;
  auto signed_in = launcher::updates::authenticate(*connection, {"Bench", "bench password"},
                                                   launcher::Account::Existing);
  if (!signed_in) return 1;
  bench.ticket = *signed_in;
  bench.work = bench.service.data().parent_path() / "bench";
  bench.game = bench.work / "game";
  fs::create_directories(bench.game / "data");

  // The synthetic game: random bytes (nothing compresses), one file of text (everything does).
  std::vector<char> bytes(FILE_SIZE);
  // Rounds down to whole files: 4096 MiB gives 32 files, while 300 MiB gives 2. The sizes printed
  // below are computed from this count, not from the argument.
  const std::uint64_t files = mib * MIB / FILE_SIZE;
  for (std::uint64_t f = 0; f < files; ++f) {
    fill_random(bytes, f + 1);
    write_bytes(bench.game / "data" / ("pack" + std::to_string(f) + ".pak"), bytes);
  }
  write_bytes(bench.game / "main.pak", std::vector<char>(4 * MIB, 'm'));
  auto start = Clock::now();
  if (!bench.publish(1)) return 1;
  const std::uint64_t content_mib = (files * FILE_SIZE / MIB) + 4;
  const std::uint64_t file_count = files + 1;
  std::printf("content: %llu MiB in %llu files, published in %.1f s\n",
              static_cast<unsigned long long>(content_mib),
              static_cast<unsigned long long>(file_count), since(start) / 1000);
  const auto first = bench.content();
  const Manifest first_manifest = bench.manifest(first);

  // What the tools do with the same objects and bytes.
  const fs::path config = bench.work / "curl.config";
  {
    // The inner scope closes the stream, which puts the whole list on disk before curl reads it.
    // Repeated chunk ids are skipped, so curl fetches each object once.
    std::ofstream out(config);
    std::set<std::array<std::uint8_t, 32>> seen;
    for (const auto& chunk : first_manifest.chunks) {
      if (!seen.insert(chunk.id).second) continue;
      out << "url = \"" << bench.service.origin() << "/releases/"
          << launcher::updates::sha(chunk.id) << ".bin\"\noutput = \"/dev/null\"\n";
    }
  }
  // With --fail an HTTP error makes curl exit with an error, which stops the benchmark instead of
  // timing error replies as if they were the objects.
  const std::string curl = "curl -sS --fail --cacert '" + quillmere::test::dev_ca_file().string() +
                           "' -H 'Authorization: Bearer " + bench.ticket.ticket +
                           "' --no-progress-meter --parallel --parallel-max " +
                           std::to_string(launcher::updates::CONTENT_TRANSFERS) + " -K '" +
                           config.string() + "'";
  const fs::path dd_file = bench.work / "dd.bin";
  // The added block covers a remainder that the division drops, so dd never writes less than the
  // content: 4100 MiB gives 1025 + 1 blocks, or 4104 MiB. conv=fsync makes dd flush the file
  // before it exits, which puts the flush inside the measured time.
  const std::string dd = "dd if=/dev/zero of='" + dd_file.string() + "' bs=4M count=" +
                         std::to_string(first_manifest.total_size / (4 * MIB) + 1) +
                         " conv=fsync status=none";

  std::vector<double> installs, curls, dds;
  long peak_kb = 0;
  const std::string load_before = load_average();
  fs::path home;
  // Round -1 installs into home0, round 0 into home1, and so on. Each round removes the home
  // before its own, so the last one survives the loop. The patch and repair steps below need that
  // install.
  for (int run = -1; run < runs; ++run) {
    home = bench.work / ("home" + std::to_string(run + 1));
    // Removing the old install and syncing happen before the clock starts, so the write-back they
    // cause is not charged to the install.
    fs::remove_all(bench.work / ("home" + std::to_string(run)));
    ::sync();
    start = Clock::now();
    const long kb = bench.run_job(home);
    if (kb < 0) return 1;
    const double install_ms = since(start);
    start = Clock::now();
    if (std::system(curl.c_str()) != 0) return 1;
    const double curl_ms = since(start);
    fs::remove(dd_file);
    ::sync();
    start = Clock::now();
    if (std::system(dd.c_str()) != 0) return 1;
    const double dd_ms = since(start);
    fs::remove(dd_file);
    if (run < 0) continue;  // the first round warms the service's page cache
    installs.push_back(install_ms);
    curls.push_back(curl_ms);
    dds.push_back(dd_ms);
    peak_kb = std::max(peak_kb, kb);
  }
  std::printf("machine: %u cores, load average %s before the installs, %s after\n",
              std::thread::hardware_concurrency(), load_before.c_str(), load_average().c_str());
  const double install_ms = median(installs);
  // An install has to both fetch and store the bytes, so the slower of the two tools is the bound.
  // With curl at 5000 ms and dd at 8000 ms, an install of 8800 ms has a ratio of 1.1.
  const double bound_ms = std::max(median(curls), median(dds));
  std::printf("fresh install       median %8.0f ms  (%5.0f MiB/s)\n", install_ms,
              static_cast<double>(first_manifest.total_size) / MIB / (install_ms / 1000));
  std::printf("curl --parallel %zu  median %8.0f ms\n", launcher::updates::CONTENT_TRANSFERS,
              median(curls));
  std::printf("dd conv=fsync       median %8.0f ms\n", median(dds));
  std::printf("  ratio %.3f  (target <= 1.15)\n", install_ms / bound_ms);
  for (std::size_t i = 0; i < installs.size(); ++i) {
    std::printf("  run %zu: install %.0f ms, curl %.0f ms, dd %.0f ms\n", i + 1, installs[i],
                curls[i], dds[i]);
  }
  std::printf("peak RSS of an install %.1f MiB  (target <= 128 MiB)\n", peak_kb / 1024.0);

  // The mutated next revision: bytes inserted into three files, a region overwritten in two, a
  // file added.
  std::mt19937_64 random(99);
  for (std::uint64_t f = 0; f < std::min<std::uint64_t>(files, 5); ++f) {
    const fs::path path = bench.game / "data" / ("pack" + std::to_string(f) + ".pak");
    fill_random(bytes, f + 1);
    // Stays at least 1 MiB before the end of the file, so the 1 MiB overwrite below cannot run
    // past the vector.
    const std::size_t at = random() % (FILE_SIZE - MIB);
    if (f < 3) {
      // An insertion moves every later byte by 4096 and makes the file longer, whereas the
      // overwrite in the other branch leaves all other bytes at their offsets.
      bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), 4096, 'i');
    } else {
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), MIB, 'o');
    }
    write_bytes(path, bytes);
    // Cuts off the 4096 bytes that an insertion added, so that the next file starts from a buffer
    // of exactly FILE_SIZE.
    bytes.resize(FILE_SIZE);
  }
  fill_random(bytes, 1000);
  bytes.resize(32 * MIB);
  write_bytes(bench.game / "data" / "added.pak", bytes);
  if (!bench.publish(2)) return 1;
  const auto second = bench.content();
  const Manifest second_manifest = bench.manifest(second);
  std::set<std::array<std::uint8_t, 32>> old_ids;
  for (const auto& chunk : first_manifest.chunks) old_ids.insert(chunk.id);
  // The least a patch has to fetch: the stored size of the distinct chunks that the first revision
  // does not have.
  const std::uint64_t new_bytes = stored_bytes(second_manifest, &old_ids);
  std::size_t mark = bench.mark();
  start = Clock::now();
  if (bench.run_job(home) < 0) return 1;
  const double patch_ms = since(start);
  // The job also fetches the new manifest, which the service counts among the objects. Its size is
  // taken off so that the ratio compares chunks with chunks.
  const std::uint64_t patch_fetched = bench.objects_sent(mark) - second.size;
  std::printf(
      "patch: %.0f ms, fetched %.1f MiB for %.1f MiB of new chunks: ratio %.3f  "
      "(target <= 1.1)\n",
      patch_ms, patch_fetched / double(MIB), new_bytes / double(MIB),
      double(patch_fetched) / double(new_bytes));

  // Rounds of a fresh install of the next revision killed at a random moment, then resumed to
  // its end and checked in full (the check must fetch nothing).
  const fs::path killed = bench.work / "killed";
  const std::uint64_t second_stored = stored_bytes(second_manifest, nullptr);
  // Formed here: in the child, /proc/<its own pid>/exe would name the shell.
  const std::string killed_command = "exec " + bench.job_command(killed) + " > /dev/null";
  std::mt19937 moments(7);
  int kills = 0;
  int intact = 0;
  double worst_twice = 0;
  for (int round = 0; round < kill_rounds; ++round) {
    fs::remove_all(killed);
    // Taken before the fork, so that the count covers both the killed start and the resume.
    mark = bench.mark();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", killed_command.c_str(), nullptr);
      ::_exit(127);
    }
    // The delay is spread over the median install time, with a range of at least 50 ms: for a
    // median of 8200 ms it lies between 0 and 8199 ms.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(moments() % static_cast<unsigned>(std::max(50.0, install_ms))));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A job that finished before the signal shows a normal exit here. Its round is still resumed
    // and checked for intact files, but it counts neither as a kill nor towards the bytes fetched
    // twice.
    const bool was_killed = WIFSIGNALED(status);
    kills += was_killed ? 1 : 0;
    if (bench.run_job(killed) < 0) return 1;
    const auto fetched = bench.objects_sent(mark);
    // A second mark separates the check from the resume: the round is intact only if the full
    // check succeeds and the service sends no object during it.
    const std::size_t checked = bench.mark();
    if (bench.run_job(killed, true) >= 0 && bench.objects_sent(checked) == 0) ++intact;
    // Two starts account for the two manifest sizes. With 4130 MiB stored, a manifest of 1 MiB and
    // 4140 MiB fetched, 8 MiB came twice. The sum is done in doubles because a kill before the
    // first manifest has arrived makes it negative, and an unsigned value would wrap. worst_twice
    // starts at 0, so such rounds do not affect it.
    if (was_killed) {
      // The manifest and the game come once per start; the rest should be the revision once.
      const double twice = (static_cast<double>(fetched) - static_cast<double>(second_stored) -
                            2.0 * static_cast<double>(second.size)) /
                           double(MIB);
      worst_twice = std::max(worst_twice, twice);
    }
  }
  std::printf(
      "%d kill rounds (%d killed): %d ended with every file intact; fetched twice at most "
      "%.1f MiB in a round (target <= 64)\n",
      kill_rounds, kills, intact, worst_twice);

  // Repair: one byte changed in five files, found by the full check.
  const auto root = launcher::updates::root_for(launcher::updates::PLATFORM, home.c_str(), nullptr);
  if (!root) return 1;
  // The last home was patched to the second revision, so it is that revision's folder that gets
  // damaged.
  const fs::path root_folder = launcher::updates::content_folder(*root, second);
  std::uint64_t damaged = 0;
  for (std::uint64_t f = 0; f < std::min<std::uint64_t>(files, 5); ++f) {
    const std::string name = "data/pack" + std::to_string(f) + ".pak";
    const auto file = std::find_if(second_manifest.files.begin(), second_manifest.files.end(),
                                   [&](const auto& x) { return x.path == name; });
    // Opening for both reading and writing keeps the existing contents; opening for output alone
    // would empty the file. One byte is replaced and the length stays the same.
    std::fstream out(root_folder / name, std::ios::in | std::ios::out | std::ios::binary);
    const std::uint64_t at = 50 * MIB + f;
    out.seekp(static_cast<std::streamoff>(at));
    out.put('#');
    std::uint64_t offset = 0;
    // offset is where the current chunk starts in the file. With chunks of 30, 15 and 20 MiB the
    // starts are 0, 30 and 45, so a byte at 50 MiB belongs to the third. The end is exclusive, so
    // a byte on a boundary counts for one chunk only.
    for (const auto& chunk : second_manifest.chunks_of(*file)) {
      if (at >= offset && at < offset + chunk.size) damaged += chunk.stored;
      offset += chunk.size;
    }
  }
  mark = bench.mark();
  start = Clock::now();
  if (bench.run_job(home, true) < 0) return 1;
  const double repair_ms = since(start);
  // Nothing is subtracted here, unlike in the patch step, so anything fetched besides the damaged
  // chunks raises the ratio.
  const std::uint64_t repair_fetched = bench.objects_sent(mark);
  std::printf(
      "repair: %.0f ms, fetched %.2f MiB for %.2f MiB of damaged chunks: ratio %.3f  "
      "(target <= 1.1)\n",
      repair_ms, repair_fetched / double(MIB), damaged / double(MIB),
      double(repair_fetched) / double(damaged));

  // The synthetic 100 GiB manifest.
  const Manifest big = synthetic(1);
  Manifest next = big;
  std::mt19937_64 changes(2);
  // 400000 chunks give 8000 draws, about 2 percent. A chunk drawn twice gets its old id back,
  // since the same XOR undoes itself, so 8000 is an upper limit. Sizes are left alone, which keeps
  // the file and total sizes consistent.
  for (std::size_t i = 0; i < next.chunks.size() / 50; ++i) {
    next.chunks[changes() % next.chunks.size()].id[0] ^= 0x5a;
  }
  const auto big_bytes = launcher::updates::write_manifest(big);
  std::vector<double> reads, plans;
  for (int i = 0; i < 5; ++i) {
    // The read time covers hashing the whole manifest as well as parsing it. The plan is timed
    // separately, against the manifest just parsed.
    start = Clock::now();
    quillmere::Sha256 hash;
    std::array<std::uint8_t, 32> digest{};
    hash.update(big_bytes);
    hash.finish(digest);
    const auto read = launcher::updates::read_manifest(big_bytes);
    reads.push_back(since(start));
    if (!read) return 1;
    start = Clock::now();
    const auto plan = launcher::updates::plan_content(next, &*read);
    plans.push_back(since(start));
    // The two manifests differ in thousands of chunks, so a plan with nothing to build means that
    // the comparison failed, and its time would be worthless.
    if (plan.built.empty()) return 1;
  }
  std::printf(
      "100 GiB manifest: %.1f MiB, %zu files, %zu chunks; verify and read median %.0f ms "
      "(target <= 1000), plan median %.0f ms (target <= 2000)\n",
      big_bytes.size() / double(MIB), big.files.size(), big.chunks.size(), median(reads),
      median(plans));
  return 0;
}
