// root() from HOME, and latest() over a folder of stored feeds signed with the development key.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "constants.hpp"
#include "support/files.hpp"
#include "support/signing.hpp"
#include "support/temp_folder.hpp"
#include "updates/root.hpp"
#include "updates/trial.hpp"

namespace {

using launcher::updates::latest;
using launcher::updates::Release;
using launcher::updates::root;
using namespace quillmere::test;
using quillmere::test::write_file;

// Sets HOME (or unsets it for nullopt) for one test and puts the old value back.
class HomeVariable {
 public:
  explicit HomeVariable(std::optional<std::string> value) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value) {
      ::setenv("HOME", value->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ~HomeVariable() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(Root, IsUnderHome) {
  HomeVariable home("/Users/a");
  EXPECT_EQ(root(), std::filesystem::path(
                        "/Users/a/Library/Application Support/Quillmere/installed/macos-arm64"));
}

TEST(Root, IgnoresATrailingSlashOnHome) {
  HomeVariable home("/Users/a/");
  EXPECT_EQ(root(), std::filesystem::path(
                        "/Users/a/Library/Application Support/Quillmere/installed/macos-arm64"));
}

TEST(Root, RefusesAMissingEmptyOrRelativeHome) {
  for (const auto& value : {std::optional<std::string>(), std::optional<std::string>(""),
                            std::optional<std::string>("relative/home"),
                            std::optional<std::string>("."), std::optional<std::string>("~")}) {
    HomeVariable home(value);
    const auto path = root();
    ASSERT_FALSE(path.has_value()) << value.value_or("(unset)");
    EXPECT_EQ(path.error(), launcher::message::CHECK_PERMISSIONS);
  }
}

// The same rules for every platform text, as a function of HOME and XDG_DATA_HOME.
TEST(RootFor, FollowsEachPlatformsConvention) {
  using launcher::updates::root_for;
  struct Case {
    std::string_view platform;
    const char* home;
    const char* xdg_data_home;
    std::optional<std::string_view> expected;  // none: "Check permissions and free space."
  };
  const Case cases[] = {
      // macOS: HOME alone decides; XDG_DATA_HOME means nothing there.
      {"macos-arm64", "/Users/a", nullptr,
       "/Users/a/Library/Application Support/Quillmere/installed/macos-arm64"},
      {"macos-arm64", "/Users/a", "/xdg",
       "/Users/a/Library/Application Support/Quillmere/installed/macos-arm64"},
      {"macos-arm64", nullptr, "/xdg", std::nullopt},
      // Linux: XDG_DATA_HOME when it is absolute, otherwise HOME's .local/share.
      {"linux-x86_64", "/home/a", nullptr, "/home/a/.local/share/Quillmere/installed/linux-x86_64"},
      {"linux-x86_64", "/home/a", "/data/a", "/data/a/Quillmere/installed/linux-x86_64"},
      {"linux-arm64", "/home/a", "/data/a/", "/data/a/Quillmere/installed/linux-arm64"},
      {"linux-x86_64", "/home/a", "", "/home/a/.local/share/Quillmere/installed/linux-x86_64"},
      {"linux-x86_64", "/home/a", "data", "/home/a/.local/share/Quillmere/installed/linux-x86_64"},
      {"linux-x86_64", "/home/a", "./data",
       "/home/a/.local/share/Quillmere/installed/linux-x86_64"},
      // An absolute XDG_DATA_HOME needs no HOME; otherwise HOME must be absolute.
      {"linux-x86_64", nullptr, "/data/a", "/data/a/Quillmere/installed/linux-x86_64"},
      {"linux-x86_64", nullptr, nullptr, std::nullopt},
      {"linux-x86_64", "", "", std::nullopt},
      {"linux-x86_64", "home/a", "data", std::nullopt},
      {"linux-arm64", "~", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto path = root_for(c.platform, c.home, c.xdg_data_home);
    const std::string label = std::string(c.platform) + " HOME=" + (c.home ? c.home : "(unset)") +
                              " XDG_DATA_HOME=" + (c.xdg_data_home ? c.xdg_data_home : "(unset)");
    if (c.expected) {
      EXPECT_EQ(path, std::filesystem::path(*c.expected)) << label;
    } else {
      ASSERT_FALSE(path.has_value()) << label;
      EXPECT_EQ(path.error(), launcher::message::CHECK_PERMISSIONS) << label;
    }
  }
}

TEST(Root, IsThisBuildsPlatformFromTheEnvironment) {
  HomeVariable home("/Users/a");
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_DATA_HOME", "/xdg", 1);
  EXPECT_EQ(root(), launcher::updates::root_for(launcher::updates::PLATFORM, "/Users/a", "/xdg"));
  if (saved) {
    ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST(MacosRoot, IsTheApplicationSupportFolderThenQuillmereInstalledAndThePlatform) {
  for (const std::string platform : {"macos-arm64", "macos-x86_64"}) {
    const std::filesystem::path path = launcher::updates::macos_root("/Users/a", platform);
    EXPECT_EQ(path, "/Users/a/Library/Application Support/Quillmere/installed/" + platform);
    // "Library/Application Support" is two folders, not one named with a slash.
    EXPECT_EQ(std::distance(path.begin(), path.end()), 8) << path;
  }
}

class Latest : public testing::Test {
 protected:
  void SetUp() override {
    if (!dev_key_is_release_key()) GTEST_SKIP() << "the build was given another release key";
  }

  static Release release(std::uint64_t revision, std::string version = "1.0.0") {
    Release r = sample_release();
    r.revision = revision;
    r.version = std::move(version);
    return r;
  }
  void store(std::string_view name, const Release& r) { write_file(folder / name, signed_feed(r)); }
  // A valid feed padded with trailing whitespace (allowed after the value) to exactly `size` bytes.
  void store_padded(std::string_view name, const Release& r, std::size_t size) {
    std::string feed = signed_feed(r);
    ASSERT_LE(feed.size(), size);
    feed.append(size - feed.size(), ' ');
    write_file(folder / name, feed);
  }
  std::optional<std::uint64_t> latest_revision() {
    const auto found = latest(folder.path());
    return found ? std::optional(found->revision) : std::nullopt;
  }

  TempFolder folder;
};

TEST_F(Latest, NoneForAMissingOrEmptyFolder) {
  EXPECT_FALSE(latest(folder / "missing"));
  EXPECT_FALSE(latest(folder.path()));
}

TEST_F(Latest, TakesTheGreatestVerifiedRevisionWhateverTheName) {
  store("7.json", release(7));
  store("9.json", release(9));
  EXPECT_EQ(latest_revision(), 9u);
  store("old.json", release(12));
  const auto found = latest(folder.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, release(12));
}

TEST_F(Latest, SkipsAlteredAndForeignFeeds) {
  store("7.json", release(7));
  std::string altered = signed_feed(release(20));
  altered.replace(altered.find("1.0.0"), 5, "1.0.1");
  write_file(folder / "20.json", altered);
  Release foreign = release(30);
  foreign.platform = "macos-x64";
  store("30.json", foreign);
  write_file(folder / "40.json", "{\"payload\":");
  EXPECT_EQ(latest_revision(), 7u);
}

TEST_F(Latest, ConsidersOnlyTheJsonExtension) {
  store("7.json", release(7));
  store("9.JSON", release(9));
  store("9.json.bak", release(9));
  store("42.1234.part", release(42));
  store("json", release(43));
  store(".json", release(44));
  store("43.jsonx", release(45));
  EXPECT_EQ(latest_revision(), 7u);
  store("..json", release(46));  // its extension is "json"
  EXPECT_EQ(latest_revision(), 46u);
}

// The marks of launcher builds on trial hold no feed, and even a feed stored under such a name
// would not count.
TEST_F(Latest, NeverTakesTrialMarksForFeeds) {
  store("7.json", release(7));
  const std::string sha(64, 'a');
  store(launcher::updates::proven_mark(folder.path(), sha).filename().string(), release(50));
  store(launcher::updates::starts_mark(folder.path(), sha).filename().string(), release(51));
  EXPECT_EQ(latest_revision(), 7u);
}

TEST_F(Latest, LimitsStoredFeedsTo8192Bytes) {
  store("7.json", release(7));
  store_padded("50.json", release(50), 8192);
  store_padded("60.json", release(60), 8193);
  EXPECT_EQ(latest_revision(), 50u);
}

TEST_F(Latest, BoundsWhatItReadsThroughSymbolicLinks) {
  // The link's own size is small; the file behind it is not, and neither is a FIFO or a device.
  store("7.json", release(7));
  store_padded("big", release(70), 100000);
  std::filesystem::create_symlink(folder / "big", folder / "big.json");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(folder / "fifo", folder / "fifo.json");
  std::filesystem::create_symlink("/dev/zero", folder / "zero.json");
  std::filesystem::create_symlink(folder / "missing", folder / "dangling.json");
  std::filesystem::create_directory(folder / "80.json");
  EXPECT_EQ(latest_revision(), 7u);
  // A link to an ordinary stored feed is read like the file itself.
  store("feed", release(90));
  std::filesystem::create_symlink(folder / "feed", folder / "linked.json");
  EXPECT_EQ(latest_revision(), 90u);
}

TEST_F(Latest, LaterListedWinsATie) {
  store("a.json", release(5, "first"));
  store("b.json", release(5, "second"));
  store("c.json", release(4, "older"));
  // Whichever of the two the folder lists later.
  std::string later;
  DIR* listing = ::opendir(folder.path().c_str());
  ASSERT_NE(listing, nullptr);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "a.json" || name == "b.json") later = name;
  }
  ::closedir(listing);
  const auto found = latest(folder.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, later == "a.json" ? "first" : "second");
}

TEST_F(Latest, ReadsTheFolderAgainOnEveryCall) {
  EXPECT_FALSE(latest(folder.path()));
  store("3.json", release(3));
  EXPECT_EQ(latest_revision(), 3u);
  std::filesystem::remove(folder / "3.json");
  EXPECT_FALSE(latest(folder.path()));
}

// ---- temporary files left by dead writers ------------------------------------------------------

// A process id that names no running process: a child that has ended and been reaped.
pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(StaleTemporaries, DeadAndOwnWritersGoARunningOnesStay) {
  TempFolder folder;
  // A running process of its own that writes nothing: its temporary files must stay.
  const pid_t live = ::fork();
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string dead = std::to_string(dead_pid());
  const std::string own = std::to_string(::getpid());
  const std::string running = std::to_string(live);
  const std::vector<std::string> gone = {"42." + dead + ".part",
                                         std::string(64, 'b') + "." + own + ".part",
                                         "remember-me." + dead + ".part"};
  const std::vector<std::string> kept = {
      "43." + running + ".part",
      "7.json",
      std::string(64, 'c'),
      "no-process-id.part",       // not a temporary name of ours
      "44.0.part",                // no process has id 0
      "45.+" + dead + ".part",    // not a plain decimal number
      "46." + dead + ".part.bak"  // not ending in .part
  };
  for (const auto& name : gone) write_file(folder / name, "partial");
  for (const auto& name : kept) write_file(folder / name, "kept");
  // A link under a stale name goes; what it points at stays.
  const std::filesystem::path target = folder / "target";
  write_file(target, "kept");
  std::filesystem::create_symlink(target, folder / ("47." + dead + ".part"));

  launcher::updates::remove_stale_temporaries(folder.path());
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);

  for (const auto& name : gone) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  EXPECT_FALSE(std::filesystem::is_symlink(folder / ("47." + dead + ".part")));
  EXPECT_EQ(read_file(target), "kept");
}

TEST(StaleTemporaries, AMissingRootIsNoFailure) {
  TempFolder folder;
  EXPECT_NO_THROW(launcher::updates::remove_stale_temporaries(folder / "missing"));
  // Nothing is made in its place: start-up leaves a player without an install root as it was.
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
