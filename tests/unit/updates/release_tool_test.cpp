// quillmere-release as the studio runs it: keygen, publish and its refusals, verify, and the round
// trip from a published feed through the launcher's verify() and latest().
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "files.hpp"
#include "support/signing.hpp"
#include "support/temp_folder.hpp"
#include "updates/artifact.hpp"
#include "updates/feed.hpp"
#include "updates/root.hpp"

namespace {

using launcher::updates::Artifact;
using launcher::updates::Release;
using namespace quillmere::test;
using updates_test::read_file;
using updates_test::write_file;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built tool with `args`, its output collected through files in `scratch`.
Outcome run_tool(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  const auto out_path = scratch / "stdout";
  const auto err_path = scratch / "stderr";
  std::vector<char*> argv;
  std::string program = QUILLMERE_RELEASE_TOOL;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Outcome run;
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

std::string digest_of(std::string_view content) {
  launcher::updates::Sha256 hash;
  hash.update(bytes(content));
  std::array<std::uint8_t, 32> digest{};
  hash.finish(digest);
  return launcher::updates::sha(digest);
}

// Every file in a folder with its content: what "unchanged" is measured by.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

class ReleaseTool : public testing::Test {
 protected:
  void SetUp() override {
    write_file(work / "game", game);
    write_file(work / "launcher", launcher);
  }

  Outcome run(const std::vector<std::string>& args) { return run_tool(args, work.path()); }

  Outcome publish(std::uint64_t revision, std::uint64_t build, const std::string& version = "1.2.3",
                  const std::string& game_file = "game",
                  const std::string& launcher_file = "launcher",
                  const std::filesystem::path& key = dev_release_key()) {
    return run({"publish", "--key", key, "--releases", releases, "--version", version, "--revision",
                std::to_string(revision), "--launcher-build", std::to_string(build), "--game",
                work / game_file, "--launcher", work / launcher_file});
  }

  std::string feed() { return read_file(releases / "macos-arm64.json"); }

  TempFolder work;
  std::filesystem::path releases = work / "releases";
  std::string game = std::string(200000, 'g') + "end of game";
  std::string launcher = "launcher build 7";
};

TEST_F(ReleaseTool, KeygenWritesAnOwnerOnlyKeyAndPrintsItsPublicHalf) {
  const auto key = work / "studio.key";
  const Outcome made = run({"keygen", key});
  ASSERT_EQ(made.status, 0) << made.err;
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(key).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(made.out, launcher::updates::sha(public_key(key)) + "\n");

  const std::string before = read_file(key);
  const Outcome again = run({"keygen", key});
  EXPECT_NE(again.status, 0);
  EXPECT_EQ(read_file(key), before);
}

TEST_F(ReleaseTool, PublishedFeedVerifiesAndIsWhatLatestReturns) {
  const Outcome published = publish(3, 7);
  ASSERT_EQ(published.status, 0) << published.err;

  const Release expected{
      .version = "1.2.3",
      .platform = "macos-arm64",
      .revision = 3,
      .launcher_build = 7,
      .game = {digest_of(game), game.size()},
      .launcher = {digest_of(launcher), launcher.size()},
  };
  const std::string bytes_written = feed();
  const auto verified = launcher::updates::verify(bytes(bytes_written), public_key());
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(*verified, expected);
  EXPECT_EQ(read_file(releases / (expected.game.sha256 + ".bin")), game);
  EXPECT_EQ(read_file(releases / (expected.launcher.sha256 + ".bin")), launcher);
  EXPECT_EQ(snapshot(releases).size(), 3u);  // no temporary file left behind

  // The envelope is the compact form the service sends.
  const auto envelope = launcher::updates::read_envelope(bytes_written);
  ASSERT_TRUE(envelope.has_value());
  EXPECT_EQ(envelope->payload, release_json(expected));
  EXPECT_EQ(bytes_written, quillmere::test::envelope(envelope->payload, envelope->signature));

  // The tool's own verify says the same.
  const Outcome checked = run({"verify", "--public-key", launcher::updates::sha(public_key()),
                               releases / "macos-arm64.json"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("revision: 3\n"), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("launcher_build: 7\n"), std::string::npos) << checked.out;

  // Stored in an install root the way the launch job stores it, it is the latest release.
  if (!dev_key_is_release_key()) GTEST_SKIP() << "the build was given another release key";
  TempFolder root;
  ASSERT_TRUE(launcher::updates::atomic_write(root / "3.json", bytes(bytes_written), false));
  EXPECT_EQ(launcher::updates::latest(root.path()), expected);
}

TEST_F(ReleaseTool, PublishesANewerReleaseOverAnOlderOne) {
  ASSERT_EQ(publish(3, 7).status, 0);
  ASSERT_EQ(publish(3, 7, "1.2.3 again").status, 0);  // equal numbers are not below
  launcher = "launcher build 8";
  write_file(work / "launcher", launcher);
  const Outcome newer = publish(4, 8, "1.3");
  ASSERT_EQ(newer.status, 0) << newer.err;
  const auto verified = launcher::updates::verify(bytes(feed()), public_key());
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(verified->revision, 4u);
  EXPECT_EQ(verified->launcher_build, 8u);
  EXPECT_EQ(verified->launcher.sha256, digest_of(launcher));
  EXPECT_EQ(snapshot(releases).size(), 4u);  // old artifacts stay
}

TEST_F(ReleaseTool, ArtifactsMayBeTheSameFile) {
  const Outcome published = publish(1, 1, "1.0", "game", "game");
  ASSERT_EQ(published.status, 0) << published.err;
  EXPECT_EQ(snapshot(releases).size(), 2u);
}

struct Refusal {
  std::string name;
  std::function<Outcome(class ReleaseToolRefusal&)> attempt;
};

class ReleaseToolRefusal : public ReleaseTool, public testing::WithParamInterface<Refusal> {
 public:
  using ReleaseTool::publish;
  using ReleaseTool::run;
  using ReleaseTool::work;
};

std::ostream& operator<<(std::ostream& out, const Refusal& r) {
  return out << r.name;
}

const Refusal REFUSALS[] = {
    {"RevisionBelowPublished", [](ReleaseToolRefusal& t) { return t.publish(2, 7); }},
    {"LauncherBuildBelowPublished", [](ReleaseToolRefusal& t) { return t.publish(4, 6); }},
    {"EmptyVersion", [](ReleaseToolRefusal& t) { return t.publish(4, 7, ""); }},
    {"EmptyGame",
     [](ReleaseToolRefusal& t) {
       write_file(t.work / "empty", "");
       return t.publish(4, 7, "1.3", "empty");
     }},
    {"OversizedLauncher",
     [](ReleaseToolRefusal& t) {
       // A sparse file one byte over the limit costs no disk.
       std::filesystem::resize_file(t.work / "launcher", 134217729);
       return t.publish(4, 7, "1.3");
     }},
    {"MissingGame", [](ReleaseToolRefusal& t) { return t.publish(4, 7, "1.3", "no such file"); }},
    {"OtherKeyThanThePublishedFeed",
     [](ReleaseToolRefusal& t) {
       const auto key = t.work / "other.key";
       if (t.run({"keygen", key}).status != 0) return Outcome{};
       return t.publish(4, 7, "1.3", "game", "launcher", key);
     }},
    {"RevisionZero", [](ReleaseToolRefusal& t) { return t.publish(0, 7); }},
    {"RevisionNotANumber",
     [](ReleaseToolRefusal& t) {
       return t.run({"publish", "--key", dev_release_key(), "--releases", t.work / "releases",
                     "--version", "1", "--revision", "-4", "--launcher-build", "7", "--game",
                     t.work / "game", "--launcher", t.work / "launcher"});
     }},
    {"FeedTooLarge", [](ReleaseToolRefusal& t) { return t.publish(4, 7, std::string(9000, 'v')); }},
};

TEST_P(ReleaseToolRefusal, SaysWhyInOneLineAndLeavesTheFolderUnchanged) {
  ASSERT_EQ(publish(3, 7).status, 0);
  const auto before = snapshot(releases);
  const Outcome refused = GetParam().attempt(*this);
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  EXPECT_EQ(refused.err.rfind("quillmere-release publish: ", 0), 0u) << refused.err;
  EXPECT_EQ(snapshot(releases), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReleaseToolRefusal, testing::ValuesIn(REFUSALS),
                         [](const testing::TestParamInfo<Refusal>& test) {
                           return test.param.name;
                         });

TEST_F(ReleaseTool, VerifyReportsAnAlteredFeed) {
  ASSERT_EQ(publish(3, 7).status, 0);
  std::string altered = feed();
  altered.replace(altered.find("1.2.3"), 5, "1.2.4");
  write_file(work / "altered.json", altered);
  const Outcome checked =
      run({"verify", "--public-key", launcher::updates::sha(public_key()), work / "altered.json"});
  EXPECT_NE(checked.status, 0);
  EXPECT_EQ(checked.err, "quillmere-release verify: Release verification failed.\n");
  EXPECT_EQ(checked.out, "");
}

TEST_F(ReleaseTool, HelpForEveryCommand) {
  for (const auto& args : {std::vector<std::string>{"--help"},
                           {"keygen", "--help"},
                           {"publish", "--help"},
                           {"verify", "--help"}}) {
    const Outcome help = run(args);
    EXPECT_EQ(help.status, 0) << args[0];
    EXPECT_EQ(help.out.rfind("Usage: quillmere-release", 0), 0u) << help.out;
  }
  EXPECT_NE(run({}).status, 0);
  EXPECT_NE(run({"frobnicate"}).status, 0);
}

}  // namespace
