// bench-install: Artifact::install of a 128 MiB artifact from quillmere-service on loopback,
// against `curl -o FILE` followed by `openssl dgst -sha256 FILE` of the same address, and the
// peak resident memory of one install (measured in a process of its own).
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
#include "updates/artifact.hpp"
#include "updates/connection.hpp"
#include "updates/feed.hpp"
#include "updates/signin.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using launcher::updates::Artifact;
using launcher::updates::Connection;

constexpr std::uint64_t SIZE = 134217728;  // the largest artifact a feed allows

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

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
  const std::string command = "curl -sS --fail -o '" + download + "' --cacert '" + ca.string() +
                              "' -H 'Authorization: Bearer " + ticket->ticket + "' '" + url +
                              "' && openssl dgst -sha256 '" + download + "' > /dev/null";

  // The same tools when the downloaded file is also forced to disk, as the install does before it
  // renames the file into place.
  const std::string synced_command = "curl -sS --fail -o '" + download + "' --cacert '" +
                                     ca.string() + "' -H 'Authorization: Bearer " + ticket->ticket +
                                     "' '" + url + "' && sync '" + download +
                                     "' && openssl dgst -sha256 '" + download + "' > /dev/null";
  std::vector<std::uint8_t> block(SIZE, 0x5a);

  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> theirs_synced;
  std::vector<double> writes;
  // One untimed run of each first, so both read the service's file from a warm page cache.
  for (int run = -1; run < runs; ++run) {
    std::filesystem::remove(work / artifact.sha256);
    auto start = Clock::now();
    if (!install_once(service.origin(), ticket->ticket, artifact, work)) return 1;
    const double install_ms = since(start);
    std::filesystem::remove(download);
    start = Clock::now();
    if (std::system(command.c_str()) != 0) return 1;
    const double tools_ms = since(start);
    std::filesystem::remove(download);
    start = Clock::now();
    if (std::system(synced_command.c_str()) != 0) return 1;
    const double synced_ms = since(start);
    // What the install's last step alone costs: atomic_write of the same size, full sync included.
    std::filesystem::remove(work / "write-only");
    start = Clock::now();
    if (!launcher::updates::atomic_write(work / "write-only", block,
                                         launcher::updates::FileKind::Executable))
      return 1;
    const double write_ms = since(start);
    if (run >= 0) {
      ours.push_back(install_ms);
      theirs.push_back(tools_ms);
      theirs_synced.push_back(synced_ms);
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
  const double a = median(ours);
  const double b = median(theirs);
  std::printf("artifact: %.0f MiB from quillmere-service on loopback, %d runs each\n", size_mib,
              runs);
  std::printf("Artifact::install          median %8.1f ms  (%6.0f MiB/s)\n", a,
              size_mib / (a / 1000.0));
  std::printf("curl -o + openssl dgst     median %8.1f ms  (%6.0f MiB/s)\n", b,
              size_mib / (b / 1000.0));
  std::printf("ratio install/(curl+dgst)  %.3f  (target <= 1.0)\n", a / b);
  const double c = median(theirs_synced);
  const double w = median(writes);
  std::printf("curl -o + sync + dgst      median %8.1f ms  -> ratio %.3f\n", c, a / c);
  std::printf(
      "of the install, atomic_write (write + full sync) alone: median %.1f ms;\n"
      "download with hashing as bytes arrive: about %.1f ms, %.3f of curl+dgst\n",
      w, a - w, (a - w) / b);
  std::printf("peak RSS of one install    %.1f MiB  (target <= %.0f MiB = size + 64 MiB)\n",
              peak_mib, size_mib + 64);
  return 0;
}
