// A real quillmere-service for tests: started on a free loopback port with its own temporary data
// and releases folders, stopped and cleaned up by the destructor. Tests talk to it over real HTTPS
// with the build's development server certificate, so trust dev_ca_pem() (not the launcher's
// compiled-in CA, which a production build replaces).
//
//   quillmere::test::ServiceFixture service;         // throws std::runtime_error if it can't start
//   service.add_player("Alice", "correct horse");    // the add-player command, password on stdin
//   auto connection = launcher::updates::Connection::open(service.origin(),
//                                                         quillmere::test::dev_ca_pem());
//   service.publish("game bytes", "launcher bytes");    // signed feed + artifacts in releases()
//   ...
//   EXPECT_EQ(service.stop(), 0);                       // optional: SIGTERM, clean exit status
//
// Each fixture is its own process and folders, so tests using it run in parallel (ctest -j).
// Extra command-line options go through Options, e.g. {"--ticket-lifetime", "1"}.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_folder.hpp"
#include "updates/feed.hpp"

namespace quillmere::test {

// The build tree's development CA certificate (PEM), which the service's default certificate
// chains to: <build>/dev-credentials/ca.pem.
std::string dev_ca_pem();
std::filesystem::path dev_ca_file();

// The quillmere-service executable of this build tree.
std::filesystem::path service_executable();

class ServiceFixture {
 public:
  struct Options {
    std::vector<std::string> arguments;  // added after --listen, --data and --releases
  };

  ServiceFixture();
  explicit ServiceFixture(Options options);
  ~ServiceFixture();
  ServiceFixture(const ServiceFixture&) = delete;
  ServiceFixture& operator=(const ServiceFixture&) = delete;

  // "https://127.0.0.1:PORT"; the certificate also names localhost (localhost_origin()).
  const std::string& origin() const { return origin_; }
  std::string localhost_origin() const;
  int port() const { return port_; }
  pid_t pid() const { return pid_; }  // -1 once stopped

  const std::filesystem::path& data() const { return data_; }
  const std::filesystem::path& releases() const { return releases_; }

  // Everything the service wrote on standard output and standard error so far (the log, one
  // JSON object a line), and what add_player wrote on standard error.
  std::string log() const;
  // Bytes of release objects (<sha256>.bin) answered 200 since `from`, an offset into log().
  std::uint64_t objects_sent(std::size_t from = 0) const;

  // Adds a player through `quillmere-service add-player`; throws when the command refuses.
  void add_player(std::string_view name, std::string_view password) const;

  // Writes the artifacts as <sha256>.bin and a feed signed with the development release key as
  // <platform>.json into releases(), the layout `quillmere-release publish` makes. Returns the
  // release the feed describes.
  launcher::updates::Release publish(std::string_view game, std::string_view launcher,
                                     std::uint64_t revision = 1, std::uint64_t launcher_build = 1,
                                     std::string version = "1.0.0",
                                     std::string_view platform = "macos-arm64") const;

  // Sends SIGTERM and waits (SIGKILL after 10 s). Returns the exit status, 128 + signal when it
  // was killed; -1 when it was already stopped.
  int stop();
  // Sends SIGKILL and waits: the service gets no chance to finish anything. Returns as stop().
  int kill();

 private:
  TempFolder folder_{"quillmere-service"};
  std::filesystem::path data_;
  std::filesystem::path releases_;
  std::filesystem::path log_;
  std::string origin_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace quillmere::test
