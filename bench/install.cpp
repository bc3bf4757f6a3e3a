// bench-install: Artifact::install of a 128 MiB artifact from quillmere-service on loopback, and
// its download-and-verify phase alone, against `curl -o /dev/null` and `curl -o FILE && sync FILE
// && openssl dgst -sha256 FILE` of the same address, and the peak resident memory of one install
// (measured in a process of its own).
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jobs.hpp"
#include "support/service_fixture.hpp"
#include "timing.hpp"
#include "updates/artifact.hpp"
#include "updates/connection.hpp"
#include "updates/feed.hpp"
#include "updates/signin.hpp"

namespace {

using bench::Clock;
using bench::median;
using bench::since;
using launcher::updates::Artifact;
using launcher::updates::Connection;

constexpr std::uint64_t SIZE = 134217728;  // the largest artifact a feed allows

// One install into `root`; returns false with the message on standard error when it fails.
bool install_once(const std::string& origin, const std::string& ticket, const Artifact& artifact,
                  const std::filesystem::path& root) {
  auto connection = Connection::open(origin, quillmere::test::dev_ca_pem());
  if (!connection) return false;
  auto [sender, receiver] = launcher::channel();
  const auto installed = launcher::updates::install(artifact, root, *connection, ticket, sender,
                                                    launcher::label::DOWNLOADING_GAME);
  if (!installed)
    std::fprintf(stderr, "install failed: %s\n", std::string(installed.error()).c_str());
  return installed.has_value();
}

// One download-and-verify phase on a new connection, timed from the connection's opening to the
// checked bytes in hand; dropping them afterwards (giving 128 MiB back to the system takes 15 to
// 20 ms) is not part of the phase. Negative when it fails.
double download_once(const std::string& origin, const std::string& ticket,
                     const Artifact& artifact) {
  const auto start = Clock::now();
  auto connection = Connection::open(origin, quillmere::test::dev_ca_pem());
  if (!connection) return -1;
  auto [sender, receiver] = launcher::channel();
  const auto bytes = launcher::updates::download(artifact, *connection, ticket, sender,
                                                 launcher::label::DOWNLOADING_GAME);
  const double took = since(start);
  if (!bytes) std::fprintf(stderr, "download failed: %s\n", std::string(bytes.error()).c_str());
  return bytes ? took : -1;
}

// `bench-install --child ORIGIN TICKET SHA256 ROOT`: one install, for the memory measurement.
// Prints the process's own high-water mark of resident memory (VmHWM, which starts afresh at exec,
// unlike the rusage a parent sees, which also counts the parent's image copied by fork).
int child(char** argv) {
  const Artifact artifact{argv[4], SIZE};
  if (!install_once(argv[2], argv[3], artifact, argv[5])) return 1;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) std::printf("%s\n", line.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string_view(argv[1]) == "--child") return child(argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

  std::string bytes(SIZE, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(SIZE)) != 1) {
    return 1;
  }
  quillmere::test::ServiceFixture service;
  service.add_player("Bench", "bench password");
  const auto release = service.publish(bytes, "launcher");
  bytes = std::string();  // the service streams it from disk; the bench needs no copy
  const Artifact& artifact = release.game;

  auto connection = Connection::open(service.origin(), quillmere::test::dev_ca_pem());
  if (!connection) return 1;
  const auto ticket = launcher::updates::authenticate(*connection, {"Bench", "bench password"},
                                                      launcher::Account::Existing);
  if (!ticket) {
    std::fprintf(stderr, "sign-in failed: %s\n", std::string(ticket.error()).c_str());
    return 1;
  }

  const std::filesystem::path work = service.data().parent_path() / "bench";
  std::filesystem::create_directories(work);
  const std::filesystem::path ca = quillmere::test::dev_ca_file();
  const std::string url = service.origin() + "/releases/" + artifact.sha256 + ".bin";
  const std::string download = work / "download.bin";
  const std::string curl = "curl -sS --fail --cacert '" + ca.string() +
                           "' -H 'Authorization: Bearer " + ticket->ticket + "' '" + url + "'";
  // The plain download, nothing kept: what the link and TLS cost.
  const std::string to_null = curl + " -o /dev/null";
  // The tools doing what the install does: the file on disk, forced to stable storage, hashed.
  const std::string synced = curl + " -o '" + download + "' && sync '" + download +
                             "' && openssl dgst -sha256 '" + download + "' > /dev/null";
  std::vector<std::uint8_t> block(SIZE, 0x5a);

  std::vector<double> installs;
  std::vector<double> downloads;
  std::vector<double> nulls;
  std::vector<double> tools;
  std::vector<double> writes;
  // Before each step that writes to the disk, the file of its last run is removed and everything
  // synced, untimed: otherwise a step pays for the write-back, and on a disk mounted with
  // `discard` for the trim, of what the step before it left behind.
  const auto fresh = [](const std::filesystem::path& file) {
    std::filesystem::remove(file);
    ::sync();
  };
  // One untimed run of each first, so all read the service's file from a warm page cache.
  for (int run = -1; run < runs; ++run) {
    fresh(work / artifact.sha256);
    auto start = Clock::now();
    if (!install_once(service.origin(), ticket->ticket, artifact, work)) return 1;
    const double install_ms = since(start);
    const double download_ms = download_once(service.origin(), ticket->ticket, artifact);
    if (download_ms < 0) return 1;
    start = Clock::now();
    if (std::system(to_null.c_str()) != 0) return 1;
    const double null_ms = since(start);
    fresh(download);
    start = Clock::now();
    if (std::system(synced.c_str()) != 0) return 1;
    const double tools_ms = since(start);
    // What the install's last step alone costs: atomic_write of the same size, full sync included.
    fresh(work / "write-only");
    start = Clock::now();
    if (!launcher::updates::atomic_write(work / "write-only", block,
                                         launcher::updates::FileKind::Executable))
      return 1;
    const double write_ms = since(start);
    if (run >= 0) {
      installs.push_back(install_ms);
      downloads.push_back(download_ms);
      nulls.push_back(null_ms);
      tools.push_back(tools_ms);
      writes.push_back(write_ms);
    }
  }

  block = std::vector<std::uint8_t>();  // gives the memory back
  // Peak memory of one install, alone in a process of its own.
  std::filesystem::remove(work / artifact.sha256);
  const std::string child_command = "'/proc/" + std::to_string(getpid()) + "/exe' --child '" +
                                    service.origin() + "' '" + ticket->ticket + "' '" +
                                    artifact.sha256 + "' '" + work.string() + "'";
  FILE* output = popen(child_command.c_str(), "r");
  if (output == nullptr) return 1;
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, output) != nullptr;
  if (pclose(output) != 0 || !got) return 1;
  const double peak_mib = std::atof(line + std::strlen("VmHWM:")) / 1024.0;  // given in kB

  const double size_mib = static_cast<double>(SIZE) / (1024.0 * 1024.0);
  const auto row = [&](const char* what, double ms) {
    std::printf("%-44s median %8.1f ms  (%6.0f MiB/s)\n", what, ms, size_mib / (ms / 1000.0));
  };
  const double install_ms = median(installs);
  const double download_ms = median(downloads);
  const double null_ms = median(nulls);
  const double tools_ms = median(tools);
  std::printf("artifact: %.0f MiB from quillmere-service on loopback, %d runs each\n", size_mib,
              runs);
  row("download and verify (updates::download)", download_ms);
  row("curl -o /dev/null", null_ms);
  std::printf("  ratio %.3f  (target <= 1.3)\n", download_ms / null_ms);
  row("Artifact::install", install_ms);
  row("curl -o FILE && sync FILE && openssl dgst", tools_ms);
  std::printf("  ratio %.3f  (target <= 0.6)\n", install_ms / tools_ms);
  row("of the install, atomic_write alone", median(writes));
  std::printf("peak RSS of one install    %.1f MiB  (target <= %.0f MiB = size + 32 MiB)\n",
              peak_mib, size_mib + 32);
  return 0;
}
