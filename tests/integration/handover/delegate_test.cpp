// delegate() against a real install root: a stored signed feed and the recorder installed as the
// newer launcher under its digest.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "messages.hpp"
#include "quillmere/executable.hpp"
#include "quillmere/sha256.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/signing.hpp"
#include "support/temp_folder.hpp"
#include "updates/artifact.hpp"
#include "updates/feed.hpp"
#include "updates/handover.hpp"
#include "updates/root.hpp"
#include "updates/trial.hpp"

namespace fs = std::filesystem;
using launcher::updates::Artifact;
using launcher::updates::delegate;

// The build of the launcher that calls delegate(RUNNING_BUILD) in these tests.
constexpr std::uint64_t RUNNING_BUILD = 6;
using launcher::updates::Release;

namespace {

using quillmere::test::eventually;
using quillmere::test::read_file;

std::string identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "closed";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

Artifact artifact_of(const std::string& bytes) {
  quillmere::Sha256 hash;
  std::array<std::uint8_t, 32> digest{};
  EXPECT_TRUE(hash.update(quillmere::test::bytes(bytes)));
  EXPECT_TRUE(hash.finish(digest));
  return {launcher::updates::sha(digest), bytes.size()};
}

class Delegate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quillmere::test::dev_key_is_release_key()) GTEST_SKIP() << "built with a production key";
    ::setenv("HOME", home_.path().c_str(), 1);
    root_ = *launcher::updates::root();
    fs::create_directories(root_);
    record_ = home_ / "record";
    ::setenv("QUILLMERE_RECORD", record_.c_str(), 1);
    ::unsetenv("QUILLMERE_RECORD_STDIN");  // the recorder inherits our input: leave it unread
  }
  void TearDown() override { ::unsetenv("QUILLMERE_RECORD"); }

  // Installs the recorder as the launcher of a release with `launcher_build` and stores its feed.
  fs::path install(std::uint64_t launcher_build) {
    const std::string program = read_file(RECORDER_PATH);
    Release release = quillmere::test::sample_release();
    release.revision = 3;
    release.launcher_build = launcher_build;
    release.launcher = artifact_of(program);
    const fs::path launcher_file = root_ / release.launcher.sha256;
    fs::copy_file(RECORDER_PATH, launcher_file);
    fs::permissions(launcher_file, fs::perms::owner_all);
    std::ofstream(root_ / "3.json", std::ios::binary) << quillmere::test::signed_feed(release);
    return launcher_file;
  }

  quillmere::test::TempFolder home_{"delegate"};
  fs::path root_;
  fs::path record_;
};

TEST_F(Delegate, StartsAnIntactNewerLauncherWithNoArgumentAndOurStandardFiles) {
  install(7);
  ASSERT_TRUE(delegate(RUNNING_BUILD));
  ASSERT_TRUE(eventually([&] { return fs::exists(record_); }));
  EXPECT_EQ(read_file(record_ / "args"), "");
  const std::string info = read_file(record_ / "info");
  for (int fd = 0; fd <= 2; ++fd) {
    EXPECT_NE(info.find("fd" + std::to_string(fd) + " " + identity(fd) + "\n"), std::string::npos)
        << "descriptor " << fd << " not inherited:\n"
        << info;
  }
  EXPECT_EQ(read_file(record_ / "fds"), "0\n1\n2\n");
}

TEST_F(Delegate, KeepsTheRunningLauncherOtherwise) {
  struct Case {
    const char* name;
    std::uint64_t launcher_build;
    void (*spoil)(const fs::path& launcher_file);
  };
  const Case cases[] = {
      {"same build", RUNNING_BUILD, [](const fs::path&) {}},
      {"older build", RUNNING_BUILD - 1, [](const fs::path&) {}},
      {"newer build, launcher file altered", 7,
       [](const fs::path& file) {
         std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(100);
         f.put('\x01');
       }},
      {"newer build, launcher file removed", 7, [](const fs::path& file) { fs::remove(file); }},
      {"newer build, launcher file not executable", 7,
       [](const fs::path& file) { fs::permissions(file, fs::perms::owner_read); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    c.spoil(install(c.launcher_build));
    EXPECT_FALSE(delegate(RUNNING_BUILD));
  }
}

TEST_F(Delegate, NeedsAStoredFeedThatStillVerifies) {
  EXPECT_FALSE(delegate(RUNNING_BUILD));  // empty root

  install(7);
  std::string feed = read_file(root_ / "3.json");
  feed[feed.find('7', feed.find("launcher_build"))] =
      '8';  // launcher_build 8: the signature no longer covers it
  std::ofstream(root_ / "3.json", std::ios::binary | std::ios::trunc) << feed;
  EXPECT_FALSE(delegate(RUNNING_BUILD));

  fs::remove_all(home_ / "Library");
  EXPECT_FALSE(delegate(RUNNING_BUILD));  // no root at all

  ::unsetenv("HOME");
  EXPECT_FALSE(delegate(RUNNING_BUILD));
}

// ---- builds on trial ----------------------------------------------------------------------------

// The recorder run as a build that never draws: each start is one line in its log.
int started(const fs::path& record) {
  const std::string starts = read_file(record.parent_path() / "starts");
  return static_cast<int>(std::count(starts.begin(), starts.end(), '\n'));
}

TEST_F(Delegate, AnUnprovenBuildIsStartedAtMostTwice) {
  const fs::path launcher_file = install(7);
  const std::string sha = launcher_file.filename().string();
  ::setenv("QUILLMERE_RECORD_STARTS", (home_ / "starts").c_str(), 1);
  EXPECT_TRUE(delegate(RUNNING_BUILD));
  EXPECT_TRUE(delegate(RUNNING_BUILD));
  EXPECT_FALSE(delegate(RUNNING_BUILD));  // failed: this build goes on with its own window
  EXPECT_FALSE(delegate(RUNNING_BUILD));
  // A refused start spawns nothing (delegate decides before it starts a child), so once two
  // starts are in the log no later one can come.
  EXPECT_TRUE(eventually([&] { return started(record_) >= 2; }));
  ::unsetenv("QUILLMERE_RECORD_STARTS");
  EXPECT_EQ(started(record_), 2);
  EXPECT_TRUE(launcher::updates::failed(root_, sha));
  EXPECT_FALSE(launcher::updates::proven(root_, sha));
}

TEST_F(Delegate, AProvenBuildIsStartedEveryTime) {
  const fs::path launcher_file = install(7);
  const std::string sha = launcher_file.filename().string();
  ASSERT_TRUE(launcher::updates::atomic_write(launcher::updates::proven_mark(root_, sha), {},
                                              launcher::updates::FileKind::Data));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(delegate(RUNNING_BUILD)) << i;
  EXPECT_FALSE(fs::exists(launcher::updates::starts_mark(root_, sha)));  // nothing counted
}

// The release's launcher is this very file (a hard link to the running test program): however
// high its number, it is never started.
TEST_F(Delegate, NeverStartsTheFileItRunsFrom) {
  const auto self_path = quillmere::native::running_executable();
  ASSERT_TRUE(self_path);
  const std::string self = read_file(*self_path);
  Release release = quillmere::test::sample_release();
  release.revision = 3;
  release.launcher_build = 9;
  release.launcher = artifact_of(self);
  std::error_code linked;
  fs::create_hard_link(*self_path, root_ / release.launcher.sha256, linked);
  if (linked) GTEST_SKIP() << "cannot link the test program into the install root: " << linked;
  std::ofstream(root_ / "3.json", std::ios::binary) << quillmere::test::signed_feed(release);

  EXPECT_TRUE(launcher::updates::is_running_program(root_ / release.launcher.sha256));
  EXPECT_FALSE(delegate(RUNNING_BUILD));
  EXPECT_FALSE(fs::exists(launcher::updates::starts_mark(root_, release.launcher.sha256)));

  // A copy of the same bytes is another file: that one is a launcher like any other.
  fs::remove(root_ / release.launcher.sha256);
  fs::copy_file(*self_path, root_ / release.launcher.sha256);
  EXPECT_FALSE(launcher::updates::is_running_program(root_ / release.launcher.sha256));
}

// A checked launcher may be a script: its interpreter reads it after the exec, and finds it.
TEST_F(Delegate, ACheckedScriptStartsToo) {
  const fs::path ran = home_ / "script-ran";
  const std::string script =
      "#!/bin/sh\nread session\necho \"$session\" > '" + ran.string() + "'\n";
  const fs::path file = root_ / artifact_of(script).sha256;
  std::ofstream(file, std::ios::binary) << script;
  fs::permissions(file, fs::perms::owner_all);
  constexpr std::string_view resume[] = {"--resume"};
  const quillmere::GameTicket ticket{"pobbin", std::string(64, 'a')};
  ASSERT_TRUE(launcher::updates::start_intact(artifact_of(script), file, resume, ticket));
  ASSERT_TRUE(quillmere::test::eventually([&] { return read_file(ran).ends_with("\n"); }));
  EXPECT_NE(read_file(ran).find(R"("username":"pobbin")"), std::string::npos);
}

// ---- a file swapped in after the check ----------------------------------------------------------

// While a thread keeps replacing the installed launcher's name, by rename, with the checked build
// and with a script that is not it, each check sees one file or the other. Whatever a check found
// intact is what starts: the script never runs, however the swaps fall.
class Swapped : public Delegate {
 protected:
  void SetUp() override {
    Delegate::SetUp();
    if (IsSkipped()) return;
    launcher_file_ = install(7);
    const std::string sha = launcher_file_.filename().string();
    ASSERT_TRUE(launcher::updates::atomic_write(launcher::updates::proven_mark(root_, sha), {},
                                                launcher::updates::FileKind::Data));
    fs::copy_file(launcher_file_, home_ / "checked");
    std::ofstream(home_ / "other")
        << "#!/bin/sh\necho ran >> '" << (home_ / "other-ran").string() << "'\n";
    fs::permissions(home_ / "other", fs::perms::owner_all);
    ::setenv("QUILLMERE_RECORD", "", 1);  // only the count of starts
    ::setenv("QUILLMERE_RECORD_STARTS", (home_ / "starts").c_str(), 1);
    swapper_ = std::thread([this] {
      const fs::path next = root_ / "next";
      while (!stop_) {
        for (const char* name : {"checked", "other"}) {
          ::link((home_ / name).c_str(), next.c_str());
          ::rename(next.c_str(), launcher_file_.c_str());
        }
      }
    });
  }
  void TearDown() override {
    stop_ = true;
    if (swapper_.joinable()) swapper_.join();
    ::unsetenv("QUILLMERE_RECORD_STARTS");
    Delegate::TearDown();
  }

  // Stops swapping and waits for every child started so far; returns how many the build logged.
  int starts_once_all_ended() {
    stop_ = true;
    swapper_.join();
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    return started(record_);
  }

  fs::path launcher_file_;
  std::atomic<bool> stop_{false};
  std::thread swapper_;
};

constexpr int SWAPPED_TRIES = 150;

// Runs `attempt` SWAPPED_TRIES times and returns how many succeeded. On a loaded machine the
// swapping thread can sleep through the whole run with the other file in place, so that every
// check refuses (each refusal of a wrong-sized file takes microseconds): then the tries go on,
// with a pause that lets the swapper run, until one has succeeded or 20 s have passed.
template <typename Attempt>
int successes_of(Attempt&& attempt) {
  int succeeded = 0;
  for (int i = 0; i < SWAPPED_TRIES; ++i) succeeded += attempt() ? 1 : 0;
  if (succeeded > 0) return succeeded;
  return eventually([&] { return attempt(); }, std::chrono::seconds(20),
                    std::chrono::milliseconds(1))
             ? 1
             : 0;
}

TEST_F(Swapped, DelegateStartsOnlyTheFileItChecked) {
  const int delegated = successes_of([] { return delegate(RUNNING_BUILD); });
  EXPECT_EQ(starts_once_all_ended(), delegated);
  EXPECT_GT(delegated, 0);
  EXPECT_FALSE(fs::exists(home_ / "other-ran"));
}

TEST_F(Swapped, TheHandOverStartsOnlyTheFileItChecked) {
  const quillmere::GameTicket ticket{"pobbin", std::string(64, 'a')};
  constexpr std::string_view resume[] = {"--resume"};
  const Artifact artifact = artifact_of(read_file(RECORDER_PATH));
  ::setenv("QUILLMERE_RECORD_STDIN", "1", 1);  // the ticket line is read, so it always arrives
  const int handed = successes_of([&] {
    const auto started_now =
        launcher::updates::start_intact(artifact, launcher_file_, resume, ticket);
    if (!started_now) {
      EXPECT_EQ(started_now.error(), launcher::message::RELEASE_VERIFICATION_FAILED);
    }
    return started_now.has_value();
  });
  ::unsetenv("QUILLMERE_RECORD_STDIN");
  EXPECT_EQ(starts_once_all_ended(), handed);
  EXPECT_GT(handed, 0);
  EXPECT_FALSE(fs::exists(home_ / "other-ran"));
}

}  // namespace
