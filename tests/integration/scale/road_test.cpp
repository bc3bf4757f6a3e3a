// A launcher's road through the scaled arrangement, with the launcher's own update engine: sign in
// through HAProxy, fetch and verify the platform's feed and install both artifacts from nginx;
// and a release with content, published by the release tool and installed by the launch job,
// every chunk served by nginx after an instance checked the ticket.
// Run inside service/deploy/run-arrangement, which sets QUILLMERE_ORIGIN and the rest; one case
// per platform the studio ships, whatever platform this build's launcher has. The content case
// wants nginx's access log (run-arrangement --access-log).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <span>
#include <stdexcept>
#include <string>

#include "jobs.hpp"
#include "launch/job.hpp"
#include "support/files.hpp"
#include "support/service_fixture.hpp"
#include "support/signing.hpp"
#include "support/temp_folder.hpp"
#include "updates/artifact.hpp"
#include "updates/connection.hpp"
#include "updates/content.hpp"
#include "updates/content_manifest.hpp"
#include "updates/feed.hpp"
#include "updates/signin.hpp"

namespace {

namespace fs = std::filesystem;
using launcher::updates::Release;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

std::string sha256_text(const std::string& bytes) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return launcher::updates::sha(std::span(digest.data(), length));
}

// A file in the releases folder that nginx's workers, another user, can read.
void publish_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
}

// Adds a player to the shared database as an operator would.
void add_player(const std::string& player, const std::string& password) {
  const std::string command =
      "printf '" + password + "\\n' | '" + environment("QUILLMERE_SERVICE") + "' --database '" +
      environment("QUILLMERE_DATABASE") + "' add-player " + player + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

class Road : public ::testing::TestWithParam<std::string_view> {};

TEST_P(Road, SignInFeedAndArtifactsThroughTheProxy) {
  const std::string_view platform = GetParam();
  const fs::path releases = environment("QUILLMERE_RELEASES");
  const std::string game = "game for " + std::string(platform) + std::string(200000, 'g');
  const std::string launcher_bytes = "launcher for " + std::string(platform);
  const Release release{
      .version = "3.0.0",
      .platform = std::string(platform),
      .revision = 3,
      .launcher_build = 9,
      .game = {.sha256 = sha256_text(game), .size = game.size()},
      .launcher = {.sha256 = sha256_text(launcher_bytes), .size = launcher_bytes.size()},
      .content = std::nullopt,
  };
  publish_file(releases / (release.game.sha256 + ".bin"), game);
  publish_file(releases / (release.launcher.sha256 + ".bin"), launcher_bytes);
  publish_file(releases / launcher::updates::feed_name(platform),
               quillmere::test::signed_feed(release));

  const std::string player = "Road" + std::to_string(platform.size());
  ASSERT_NO_FATAL_FAILURE(add_player(player, "correct horse"));

  auto connection = launcher::updates::Connection::open(environment("QUILLMERE_ORIGIN"),
                                                        quillmere::test::dev_ca_pem());
  ASSERT_TRUE(connection);
  const auto ticket = launcher::updates::authenticate(*connection, {player, "correct horse"},
                                                      launcher::Account::Existing);
  ASSERT_TRUE(ticket) << ticket.error();
  const auto feed =
      launcher::updates::fetch(*connection, ticket->ticket, launcher::updates::feed_name(platform));
  ASSERT_TRUE(feed) << feed.error();
  const auto verified = launcher::updates::verify(*feed, quillmere::test::public_key(), platform);
  ASSERT_TRUE(verified);
  EXPECT_EQ(*verified, release);

  quillmere::test::TempFolder root("quillmere-root");
  auto [sender, receiver] = launcher::channel();
  for (const auto& artifact : {verified->game, verified->launcher}) {
    const auto installed =
        launcher::updates::install(artifact, root.path(), *connection, ticket->ticket, sender,
                                   launcher::label::DOWNLOADING_GAME);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(launcher::updates::intact(artifact, *installed));
  }
  EXPECT_EQ(quillmere::test::read_file(root.path() / release.game.sha256), game);
}

INSTANTIATE_TEST_SUITE_P(Platforms, Road, ::testing::Values("macos-arm64", "linux-x86_64"),
                         [](const ::testing::TestParamInfo<std::string_view>& platform) {
                           std::string name(platform.param);
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// ---- a release with content ------------------------------------------------------------------

std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(seed);
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Runs a command line through the shell and gives its standard output.
std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

std::string instance_logs() {
  std::string logs;
  for (int i = 1; i <= 2; ++i) {
    logs += quillmere::test::read_file(fs::path(environment("QUILLMERE_FOLDER")) /
                                       ("instance-" + std::to_string(i) + ".log"));
  }
  return logs;
}

TEST(RoadContent, ChunksComeFromNginxBehindTheTicketCheck) {
  if (!quillmere::test::dev_key_is_release_key()) GTEST_SKIP() << "built with a production key";
  const fs::path releases = environment("QUILLMERE_RELEASES");
  const fs::path access_log = fs::path(environment("QUILLMERE_FOLDER")) / "nginx/access.log";
  ASSERT_TRUE(fs::exists(access_log)) << "run-arrangement without --access-log";

  // Several chunks of random bytes (stored raw), one compressible file (stored as zstd), an
  // executable, published by the release tool into the folder nginx serves.
  quillmere::test::TempFolder source("road-content");
  const fs::path content = source.path() / "game";
  fs::create_directories(content / "data");
  quillmere::test::write_file(content / "world.pak", random_bytes(2 << 20, 7));
  quillmere::test::write_file(content / "data/text.txt", std::string(300000, 't'));
  quillmere::test::write_file(content / "run", "#!/bin/sh\n");
  fs::permissions(content / "run", fs::perms::owner_exec, fs::perm_options::add);
  shell(std::string(RELEASE_TOOL) + " publish --key '" +
        quillmere::test::dev_release_key().string() + "' --releases '" + releases.string() +
        "' --version 4.0.0 --revision 4 --launcher-build 6 --game " + GAME_PATH + " --launcher " +
        LAUNCHER_PATH + " --content '" + content.string() +
        // this build's Linux executables stand in for the macos-arm64 release
        "' --any-format >/dev/null");

  ASSERT_NO_FATAL_FAILURE(add_player("Contents", "correct horse"));
  auto connection = launcher::updates::Connection::open(environment("QUILLMERE_ORIGIN"),
                                                        quillmere::test::dev_ca_pem());
  ASSERT_TRUE(connection);
  const auto ticket = launcher::updates::authenticate(*connection, {"Contents", "correct horse"},
                                                      launcher::Account::Existing);
  ASSERT_TRUE(ticket) << ticket.error();

  // The launch job, as the launcher runs it after sign-in, into a fresh install root.
  quillmere::test::TempFolder home("road-content-home");
  ::setenv("HOME", home.path().c_str(), 1);
  auto [sender, receiver] = launcher::channel();
  const auto result =
      launcher::launch::run(launcher::input::Resume{*ticket}, sender, 6,
                            {environment("QUILLMERE_ORIGIN"), quillmere::test::dev_ca_pem()});
  ASSERT_TRUE(result) << result.error();
  const auto* ready = std::get_if<launcher::Ready>(&*result);
  ASSERT_NE(ready, nullptr);
  ASSERT_TRUE(ready->content_path && ready->content);
  for (const char* file : {"world.pak", "data/text.txt", "run"}) {
    EXPECT_EQ(quillmere::test::read_file(*ready->content_path / file),
              quillmere::test::read_file(content / file))
        << file;
  }

  // The manifest and every chunk it names were answered by nginx; no instance served a release
  // object itself, each only checked a ticket.
  const auto manifest = launcher::updates::read_manifest(quillmere::test::bytes(
      quillmere::test::read_file(releases / (ready->content->manifest + ".bin"))));
  ASSERT_TRUE(manifest);
  std::set<std::string> objects = {ready->content->manifest};
  for (const auto& chunk : manifest->chunks) objects.insert(launcher::updates::sha(chunk.id));
  ASSERT_GT(objects.size(), 4U);
  const std::string access = quillmere::test::read_file(access_log);
  const std::regex answered(R"re("GET /releases/([0-9a-f]{64})\.bin HTTP/1\.1" (\d{3}) )re");
  std::map<std::string, std::string> served;
  for (std::sregex_iterator it(access.begin(), access.end(), answered), end; it != end; ++it) {
    served[(*it)[1]] = (*it)[2];
  }
  for (const std::string& object : objects) {
    EXPECT_EQ(served[object], "200") << object << " in nginx's log:\n" << access;
  }
  const std::string logs = instance_logs();
  EXPECT_FALSE(logs.contains(" /releases/")) << logs;
  EXPECT_TRUE(logs.contains("GET /auth/release 204")) << logs;

  // A chunk goes out as an artifact does: its digest as entity tag, cached as immutable; and
  // only with a ticket the service issued.
  const std::string chunk = launcher::updates::sha(manifest->chunks.front().id);
  const std::string url = environment("QUILLMERE_ORIGIN") + "/releases/" + chunk + ".bin";
  // Header names as HAProxy passes them on: lower case.
  const std::string headers =
      shell("curl -s -o /dev/null -D - --cacert '" + environment("QUILLMERE_CA") +
            "' -H 'Authorization: Bearer " + ticket->ticket + "' '" + url + "'");
  EXPECT_TRUE(headers.contains("\netag: \"" + chunk + "\"")) << headers;
  EXPECT_TRUE(headers.contains("\ncache-control: private, max-age=31536000, immutable")) << headers;
  for (const std::string& authorization :
       {std::string(), "Authorization: Bearer " + std::string(64, '0')}) {
    launcher::updates::Request request;
    request.url = url;
    if (!authorization.empty()) request.headers.push_back(authorization);
    const auto response = connection->send(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 401) << authorization;
  }
}

}  // namespace
