// A launcher's road through the scaled arrangement, with the launcher's own update engine: sign in
// through HAProxy, fetch and verify the platform's feed and install both artifacts from nginx.
// Run inside service/deploy/run-arrangement, which sets QUILLMERE_ORIGIN and the rest; one case
// per platform the studio ships, whatever platform this build's launcher has.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>

#include "jobs.hpp"
#include "support/files.hpp"
#include "support/service_fixture.hpp"
#include "support/signing.hpp"
#include "support/temp_folder.hpp"
#include "updates/artifact.hpp"
#include "updates/connection.hpp"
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
  const std::string command = "printf 'correct horse\\n' | '" + environment("QUILLMERE_SERVICE") +
                              "' --database '" + environment("QUILLMERE_DATABASE") +
                              "' add-player " + player + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);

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

}  // namespace
