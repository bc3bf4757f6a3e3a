// A launcher built before feeds could expire and releases carry content, as players who have not
// updated yet run it: the real process, built from the history (OLDER_LAUNCHER), signs in through
// its standard input against the real service on the port of its built-in origin, which serves a
// release that quillmere-release published with content. It installs the game, or the newer
// launcher it hands over to, exactly as it did before, and never asks for the manifest or a
// chunk; and it skips a feed's expiry, so a release whose expiry has passed installs as before.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "constants.hpp"
#include "quillmere/session.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/service_fixture.hpp"
#include "support/signing.hpp"
#include "support/temp_folder.hpp"
#include "updates/feed.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmere::test::eventually;
using quillmere::test::read_file;
using quillmere::test::write_file;

namespace {

const quillmere::Login PLAYER{"Ada_Quill", "correct horse 9"};

// Processes whose program is a file of `folder` (launchers started from the install root).
std::vector<pid_t> running_from(const fs::path& folder) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const fs::path program = fs::read_symlink(entry.path() / "exe", error);
    if (!error && program.parent_path() == folder) found.push_back(std::stoi(name));
  }
  return found;
}

class OlderLauncher : public testing::Test {
 protected:
  void SetUp() override {
    if (!quillmere::test::dev_key_is_release_key()) GTEST_SKIP() << "built with a production key";
    service_.emplace(quillmere::test::ServiceFixture::Options{
        {"--listen", "127.0.0.1:" + std::to_string(ORIGIN_PORT)}});
    service_->add_player(PLAYER.username, PLAYER.password);
    fs::create_directories(content_ / "data");
    write_file(content_ / "world.pak", std::string(1 << 20, 'w'));
    write_file(content_ / "data/text.txt", "text");
  }

  void TearDown() override {
    // The launchers of this case: the one it started and any build that one handed over to.
    std::vector<pid_t> pids = running_from(root_);
    if (launcher_ > 0) pids.push_back(launcher_);
    for (const pid_t pid : pids) ::kill(pid, SIGTERM);
    if (launcher_ > 0) ::waitpid(launcher_, nullptr, 0);
    eventually([&] { return running_from(root_).empty(); }, 10s);
    if (HasFailure() && service_) std::cerr << read_file(log_) << service_->log();
  }

  // Publishes revision 1 with the content folder and `launcher` for `launcher_build`; gives the
  // feed as the service serves it.
  std::string publish(const char* launcher, int launcher_build) {
    const std::string command =
        std::string(RELEASE_TOOL) + " publish --key '" +
        quillmere::test::dev_release_key().string() + "' --releases '" +
        service_->releases().string() + "' --version 1.0.1 --revision 1 --launcher-build " +
        std::to_string(launcher_build) + " --game " + GAME_PATH + " --launcher " + launcher +
        " --content '" + content_.string() +
        // this build's Linux executables stand in for the macos-arm64 release
        "' --any-format >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read_file(service_->releases() / "macos-arm64.json");
  }

  // Starts the older launcher with --login-stdin and the player's login on its standard input,
  // its window drawn off screen, in the case's own HOME.
  void start_older_launcher() {
    std::vector<std::string> variables = {"HOME=" + home_.path().string(),
                                          "SDL_VIDEODRIVER=offscreen"};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string_view text = *variable;
      if (!text.starts_with("HOME=") && !text.starts_with("SDL_VIDEODRIVER=")) {
        variables.emplace_back(text);
      }
    }
    std::vector<char*> env;
    for (std::string& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);
    std::string program = OLDER_LAUNCHER;
    std::string argument = "--login-stdin";
    char* argv[] = {program.data(), argument.data(), nullptr};
    const std::string line = quillmere::write_json(PLAYER) + "\n";

    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const int output = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(output, 0);
    launcher_ = ::fork();
    ASSERT_GE(launcher_, 0);
    if (launcher_ == 0) {
      ::dup2(input[0], STDIN_FILENO);
      ::dup2(output, STDOUT_FILENO);
      ::dup2(output, STDERR_FILENO);
      ::close(input[0]);
      ::close(input[1]);
      ::execve(argv[0], argv, env.data());
      ::_exit(127);
    }
    ::close(input[0]);
    ::close(output);
    EXPECT_EQ(::write(input[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(input[1]);
  }

  // The exit status of the older launcher once it has ended by itself, or none.
  std::optional<int> ended(std::chrono::milliseconds limit) {
    std::optional<int> status;
    eventually(
        [&] {
          int raw = 0;
          if (::waitpid(launcher_, &raw, WNOHANG) != launcher_) return false;
          status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
          launcher_ = -1;
          return true;
        },
        limit);
    return status;
  }

  // The release files the service was asked for, in order: feeds by their name, objects by
  // their digest.
  std::vector<std::string> asked() const {
    const std::string log = service_->log();
    static const std::regex path(R"re("path":"/releases/([^"]+?)(\.bin)?")re");
    std::vector<std::string> names;
    for (std::sregex_iterator it(log.begin(), log.end(), path), end; it != end; ++it) {
      names.push_back((*it)[1]);
    }
    return names;
  }

  std::set<std::string> installed_names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::optional<quillmere::test::ServiceFixture> service_;
  quillmere::test::TempFolder home_{"older-launcher"};
  quillmere::test::TempFolder source_{"older-launcher-content"};
  const fs::path content_ = source_.path() / "game";
  const fs::path root_ = home_.path() / "Library/Application Support/Quillmere/installed" /
                         launcher::updates::PLATFORM;
  const fs::path log_ = home_.path() / "launcher.log";
  pid_t launcher_ = -1;
};

TEST_F(OlderLauncher, InstallsTheGameOfAReleaseWithContent) {
  const std::string feed = publish(LAUNCHER_PATH, OLDER_BUILD);
  const auto release = launcher::updates::verify(quillmere::test::bytes(feed));
  ASSERT_TRUE(release && release->content) << "no feed with content";
  start_older_launcher();
  // The feed is stored once the game is installed, the last step before the ready screen.
  ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "1.json"); }, 60s)) << read_file(log_);
  EXPECT_EQ(read_file(root_ / "1.json"), feed);
  EXPECT_EQ(read_file(root_ / release->game.sha256), read_file(GAME_PATH));
  EXPECT_EQ(installed_names(), (std::set<std::string>{release->game.sha256, "1.json"}));
  EXPECT_EQ(asked(), (std::vector<std::string>{"macos-arm64.json", release->game.sha256}));
  EXPECT_FALSE(ended(0ms)) << "the launcher left the ready screen";
}

TEST_F(OlderLauncher, InstallsTheGameOfAReleaseWhoseExpiryHasPassed) {
  const std::string published = publish(LAUNCHER_PATH, OLDER_BUILD);
  auto release = launcher::updates::verify(quillmere::test::bytes(published));
  ASSERT_TRUE(release);
  // The same release signed again with an expiry an hour ago: today's launcher refuses it.
  const auto now =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  release->expires = now - 3600;
  const std::string feed = quillmere::test::signed_feed(*release);
  ASSERT_TRUE(
      launcher::updates::expired(*launcher::updates::verify(quillmere::test::bytes(feed)), now));
  write_file(service_->releases() / "macos-arm64.json", feed);
  start_older_launcher();
  ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "1.json"); }, 60s)) << read_file(log_);
  EXPECT_EQ(read_file(root_ / "1.json"), feed);
  EXPECT_EQ(read_file(root_ / release->game.sha256), read_file(GAME_PATH));
  EXPECT_FALSE(ended(0ms)) << "the launcher left the ready screen";
}

TEST_F(OlderLauncher, HandsOverToTheNewerBuildOfAReleaseWithContent) {
  const std::string feed = publish(LAUNCHER_NEXT_PATH, OLDER_BUILD + 1);
  const auto release = launcher::updates::verify(quillmere::test::bytes(feed));
  ASSERT_TRUE(release && release->content) << "no feed with content";
  start_older_launcher();
  // It installs the newer build, starts it with the session and closes, as before.
  EXPECT_EQ(ended(60s), 0) << read_file(log_);
  EXPECT_EQ(read_file(root_ / release->launcher.sha256), read_file(LAUNCHER_NEXT_PATH));

  // The newer build, which knows content, goes on from there with the feed: the game and its
  // content. What the older one asked for comes before that second feed request.
  const fs::path folder = root_ / "content" / release->content->manifest;
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "data/text.txt"); }, 60s))
      << read_file(log_);
  EXPECT_EQ(read_file(folder / "world.pak"), read_file(content_ / "world.pak"));
  const std::vector<std::string> requests = asked();
  ASSERT_FALSE(requests.empty());
  const auto second_feed = std::find(requests.begin() + 1, requests.end(), "macos-arm64.json");
  ASSERT_NE(second_feed, requests.end());
  EXPECT_EQ(std::vector(requests.begin(), second_feed),
            (std::vector<std::string>{"macos-arm64.json", release->launcher.sha256}));
  EXPECT_NE(std::find(second_feed, requests.end(), release->content->manifest), requests.end());
}

}  // namespace
