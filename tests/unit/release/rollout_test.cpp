// Staged rollout and expiry in the release tool: the shared rule that picks a player's feed, the
// rollout file, publish --rollout/--schedule/--channel, the moves of `rollout` and `refresh`, each
// against a real releases folder and with a clock the test sets.
#include <gtest/gtest.h>

#include <set>

#include "quillmere/rollout.hpp"
#include "release/publish.hpp"
#include "release/rollout.hpp"
#include "support/files.hpp"
#include "support/signing.hpp"
#include "support/temp_folder.hpp"
#include "updates/feed.hpp"

namespace {

using launcher::updates::Release;
using quillmere::Rollout;
using namespace quillmere::test;

// The launcher and its build number come from the build as a pair of macros; publish below hands
// both over together.
const std::filesystem::path LAUNCHER = QUILLMERE_TEST_LAUNCHER;
constexpr std::uint64_t BUILD = QUILLMERE_TEST_LAUNCHER_BUILD;
constexpr std::uint64_t T0 = 1'800'000'000;
constexpr std::uint64_t HOUR = 3600;

TEST(RolloutRule, ABucketIsStableAndSpreadsThePlayers) {
  EXPECT_EQ(quillmere::bucket("pobbin", 7), quillmere::bucket("pobbin", 7));
  // Buckets count hundredths of a percent, from 0 to 9999, so a share of p percent covers the
  // buckets below p * 100.
  EXPECT_LT(quillmere::bucket("pobbin", 7), 10'000u);
  // Another revision deals the players anew.
  int moved = 0, in_ten = 0;
  // With the player names fixed the counts cannot vary between runs; the bounds only leave room
  // for a hash that does not split 1000 names exactly.
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "player" + std::to_string(i);
    moved += quillmere::bucket(name, 7) != quillmere::bucket(name, 8);
    in_ten += quillmere::bucket(name, 7) < 1000;
  }
  EXPECT_GT(moved, 990);
  EXPECT_GE(in_ten, 80);
  EXPECT_LE(in_ten, 120);
}

TEST(RolloutRule, TheShareFollowsTheScheduleOnlyUpwardsAndStandsWhenHalted) {
  const Rollout scheduled{.revision = 2,
                          .percent = 1,
                          .schedule = {5, 20, 100},
                          .every = HOUR,
                          .since = T0,
                          .halted = false,
                          .kept = {}};
  // The rows sit on both sides of the first step: one second before T0 + HOUR the share is still
  // 1, and at T0 + HOUR it is 5. The last row lies far beyond the schedule's end.
  const struct {
    std::uint64_t at;
    unsigned percent;
  } table[] = {{T0 - 1, 1},          {T0, 1},
               {T0 + HOUR - 1, 1},   {T0 + HOUR, 5},
               {T0 + 2 * HOUR, 20},  {T0 + 3 * HOUR, 100},
               {T0 + 50 * HOUR, 100}};
  for (const auto& row : table) {
    EXPECT_EQ(quillmere::effective_percent(scheduled, row.at), row.percent) << row.at - T0;
  }
  Rollout halted = scheduled;
  halted.halted = true;
  // A halt ignores the schedule, so whoever halts must first store the share reached; the fixture
  // tests below check that `rollout` does this.
  EXPECT_EQ(quillmere::effective_percent(halted, T0 + 10 * HOUR), 1u);
  // All of them at 100 %, nobody at 0 %.
  Rollout all = scheduled;
  all.percent = 100;
  Rollout none = scheduled;
  none.percent = 0;
  none.schedule.clear();
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(quillmere::staged_for(all, "p" + std::to_string(i), T0));
    EXPECT_FALSE(quillmere::staged_for(none, "p" + std::to_string(i), T0));
  }
}

TEST(RolloutRule, KeptGroupsStayStaged) {
  // Share 0 and no schedule, so the kept 30 % of revision 2 are the only way to be staged.
  Rollout rollout{.revision = 3,
                  .percent = 0,
                  .schedule = {},
                  .every = 0,
                  .since = T0,
                  .halted = false,
                  .kept = {{2, 30}}};
  for (int i = 0; i < 300; ++i) {
    const std::string name = "p" + std::to_string(i);
    EXPECT_EQ(quillmere::staged_for(rollout, name, T0), quillmere::bucket(name, 2) < 3000) << name;
  }
}

TEST(RolloutRule, TheFileReadsBackAndAnythingElseIsRefused) {
  const Rollout rollout{.revision = 9,
                        .percent = 5,
                        .schedule = {20, 50},
                        .every = 86400,
                        .since = T0,
                        .halted = true,
                        .kept = {{8, 10}}};
  // Every field but none at its default is set, so a member lost in writing or reading would show
  // up in the comparison.
  EXPECT_EQ(quillmere::read_rollout(quillmere::rollout_json(rollout)), rollout);
  for (
      const std::string_view bad : std::initializer_list<std::string_view>{
          "[]", "{", "",
          R"({"revision":9,"percent":101,"schedule":[],"every":0,"since":0,"halted":false,"kept":[]})",
          R"({"revision":9,"percent":5,"schedule":[5],"every":1,"since":0,"halted":false,"kept":[]})",
          R"({"revision":9,"percent":5,"schedule":[9],"every":0,"since":0,"halted":false,"kept":[]})",
          R"({"revision":-1,"percent":5,"schedule":[],"every":0,"since":0,"halted":false,"kept":[]})",
          R"({"revision":9,"percent":5,"schedule":[],"every":0,"since":0,"halted":1,"kept":[]})",
          R"({"revision":9,"percent":5,"schedule":[],"every":0,"since":0,"halted":false})"}) {
    EXPECT_FALSE(quillmere::read_rollout(bad)) << bad;
  }
}

TEST(RolloutRule, TrackFilesOfTheDefaultChannelAndANamedOne) {
  const auto plain = quillmere::track_files("macos-arm64");
  EXPECT_EQ(plain.feed, "macos-arm64.json");
  EXPECT_EQ(plain.staged, "macos-arm64.staged.json");
  EXPECT_EQ(plain.rollout, "macos-arm64.rollout.json");
  const auto beta = quillmere::track_files("macos-arm64", "beta");
  EXPECT_EQ(beta.feed, "channels/beta/macos-arm64.json");
  EXPECT_EQ(beta.staged, "channels/beta/macos-arm64.staged.json");
  EXPECT_FALSE(quillmere::channel_name_ok("../beta"));
  EXPECT_FALSE(quillmere::channel_name_ok(""));
}

// Runs publish, the rollout moves and refresh against one releases folder per test, inside a
// temporary folder that also holds the game files. The helpers keep no state between calls: what
// one step leaves on disk is what the next one finds, so the order of calls in a test matters. The
// time is an argument of each step.
class StagedPublish : public testing::Test {
 protected:
  void SetUp() override {
    // The contents differ, so releases built from different files are different releases and not
    // repeats of one another.
    write_file(work / "game1", "first game");
    write_file(work / "game2", "second game");
    write_file(work / "game3", "third game");
  }

  // The revision also gives the version, so 2 becomes "1.2", and `game` picks one of the files
  // from SetUp. `more` is a plain function pointer, which a lambda converts to only if it captures
  // nothing.
  std::expected<release::Published, std::string> publish(
      std::uint64_t revision, int game, std::uint64_t now,
      void (*more)(release::PublishOptions&) = nullptr) {
    release::PublishOptions options;
    options.key = dev_release_key();
    options.releases = releases;
    options.version = "1." + std::to_string(revision);
    options.revision = revision;
    options.launcher_build = BUILD;
    options.game = work / ("game" + std::to_string(game));
    options.launcher = LAUNCHER;
    options.any_format = true;  // small stand-ins for a release: their format is not the point here
    options.now = now;
    // Runs last, so a test can add to or override what is set above.
    if (more) more(options);
    return release::publish(options);
  }
  // No key is passed: a move works without signing anything. The percent matters to
  // RolloutMove::Percent, and the other moves leave it at 0.
  std::expected<std::string, std::string> move(release::RolloutMove how, std::uint64_t now,
                                               unsigned percent = 0) {
    release::RolloutOptions options;
    options.releases = releases;
    options.move = how;
    options.percent = percent;
    options.now = now;
    return release::move_rollout(options);
  }
  // Gives nothing both for a missing file and for a feed that fails verification with the public
  // key, so tests that mean "gone" ask the file system instead.
  std::optional<Release> feed(const std::string& name) {
    if (!std::filesystem::exists(releases / name)) return std::nullopt;
    auto verified = launcher::updates::verify(bytes(read_file(releases / name)), public_key());
    if (!verified) return std::nullopt;
    return *verified;
  }
  // Reads the default channel's file. An unreadable one fails the test but still returns a default
  // Rollout, so the test runs on to its other checks.
  Rollout rollout() {
    auto read = quillmere::read_rollout(read_file(releases / "macos-arm64.rollout.json"));
    EXPECT_TRUE(read) << read.error();
    return read.value_or(Rollout{});
  }

  // Members are initialised in the order they are declared, so `work` has to stand before
  // `releases`, whose path is built from it.
  TempFolder work;
  std::filesystem::path releases = work / "releases";
};

TEST_F(StagedPublish, StagedBesideTheCurrentMovedOnlyUpwardsThenCompleted) {
  // A staged release needs a current one to stand beside.
  const auto lonely = publish(1, 1, T0, [](auto& o) { o.rollout = 10; });
  ASSERT_FALSE(lonely);
  // The message has to name the way out, which is to publish once without --rollout.
  EXPECT_NE(lonely.error().find("without --rollout"), std::string::npos);

  ASSERT_TRUE(publish(1, 1, T0));
  const auto staged = publish(2, 2, T0, [](auto& o) { o.rollout = 10; });
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_TRUE(staged->staged);
  // Staging leaves the current feed alone; the new revision shows up only in the feed beside it.
  EXPECT_EQ(feed("macos-arm64.json")->revision, 1u);
  EXPECT_EQ(feed("macos-arm64.staged.json")->revision, 2u);
  // The share comes from o.rollout and `since` from the time of publishing. Without a schedule the
  // step length is 0, and with no earlier staged release nothing is kept.
  EXPECT_EQ(rollout(), (Rollout{.revision = 2,
                                .percent = 10,
                                .schedule = {},
                                .every = 0,
                                .since = T0,
                                .halted = false,
                                .kept = {}}));

  // Below the staged release nothing is published, not even as the current one.
  const auto behind = publish(1, 3, T0);
  ASSERT_FALSE(behind);

  const auto shrink = move(release::RolloutMove::Percent, T0 + 1, 5);
  ASSERT_FALSE(shrink);
  EXPECT_EQ(shrink.error(), "the rollout has reached 10% already; a share only grows");
  ASSERT_TRUE(move(release::RolloutMove::Percent, T0 + 2, 30));
  EXPECT_EQ(rollout().percent, 30u);
  const auto halted = move(release::RolloutMove::Halt, T0 + 3);
  ASSERT_TRUE(halted) << halted.error();
  EXPECT_EQ(*halted, "revision 2 is staged for 30%, halted for macos-arm64");
  EXPECT_TRUE(rollout().halted);
  ASSERT_TRUE(move(release::RolloutMove::Resume, T0 + 4));
  EXPECT_FALSE(rollout().halted);

  // Taken before the move, because completing removes the staged file. The current feed must then
  // hold the same bytes, so its signature stays valid without a key.
  const std::string staged_bytes = read_file(releases / "macos-arm64.staged.json");
  const auto completed = move(release::RolloutMove::Complete, T0 + 5);
  ASSERT_TRUE(completed) << completed.error();
  EXPECT_EQ(*completed, "revision 2 is now the current release for macos-arm64");
  EXPECT_EQ(read_file(releases / "macos-arm64.json"), staged_bytes);
  EXPECT_FALSE(std::filesystem::exists(releases / "macos-arm64.staged.json"));
  EXPECT_FALSE(std::filesystem::exists(releases / "macos-arm64.rollout.json"));
  // With the rollout file gone there is nothing left to halt, and the move must say so with an
  // error.
  EXPECT_FALSE(move(release::RolloutMove::Halt, T0 + 6));
}

TEST_F(StagedPublish, AScheduleRisesWithTimeAndAHaltFreezesTheShareReached) {
  ASSERT_TRUE(publish(1, 1, T0));
  // With a schedule and no --rollout, the first entry is the starting share and the rest are the
  // steps to come.
  ASSERT_TRUE(publish(2, 2, T0, [](auto& o) {
    o.schedule = {1, 5, 20, 50, 100};
    o.every = 24 * HOUR;
  }));
  EXPECT_EQ(quillmere::effective_percent(rollout(), T0), 1u);
  // 49 hours hold two whole steps of 24, which leads from 1 by way of 5 to 20.
  EXPECT_EQ(quillmere::effective_percent(rollout(), T0 + 49 * HOUR), 20u);
  ASSERT_TRUE(move(release::RolloutMove::Halt, T0 + 49 * HOUR));
  // The halt stored the 20 reached at that moment; had the schedule run on, 200 hours would have
  // brought it to 100.
  EXPECT_EQ(quillmere::effective_percent(rollout(), T0 + 200 * HOUR), 20u);
  // Resumed, the next step comes a whole step after the resume.
  ASSERT_TRUE(move(release::RolloutMove::Resume, T0 + 100 * HOUR));
  // Counted from the resume at 100 hours, 123 is 23 hours in and still within the step, while 124
  // completes it. Counted from T0 the share would already be 100.
  EXPECT_EQ(quillmere::effective_percent(rollout(), T0 + 123 * HOUR), 20u);
  EXPECT_EQ(quillmere::effective_percent(rollout(), T0 + 124 * HOUR), 50u);
}

TEST_F(StagedPublish, ANewStagedReleaseKeepsThePlayersOfTheOneItReplaces) {
  ASSERT_TRUE(publish(1, 1, T0));
  ASSERT_TRUE(publish(2, 2, T0, [](auto& o) { o.rollout = 20; }));
  // Revision 3 starts at 5 %, less than the 20 % that revision 2 had reached. Without a kept group
  // most of those players would fall back from a staged release to revision 1.
  ASSERT_TRUE(publish(3, 3, T0 + 1, [](auto& o) { o.rollout = 5; }));
  const Rollout now = rollout();
  EXPECT_EQ(now.revision, 3u);
  // The group holds the replaced revision and the share it had, which is enough to find its
  // players again through their buckets.
  EXPECT_EQ(now.kept, (std::vector<quillmere::KeptGroup>{{2, 20}}));
  // A full release above the staged one ends the rollout.
  ASSERT_TRUE(publish(4, 1, T0 + 2));
  EXPECT_EQ(feed("macos-arm64.json")->revision, 4u);
  EXPECT_FALSE(std::filesystem::exists(releases / "macos-arm64.staged.json"));
  EXPECT_FALSE(std::filesystem::exists(releases / "macos-arm64.rollout.json"));
}

TEST_F(StagedPublish, AChannelHasItsOwnFeedsAndRollout) {
  ASSERT_TRUE(publish(1, 1, T0));
  // Revision 1 exists already in the default channel with another game, yet this is no clash, as
  // revisions are counted per channel.
  ASSERT_TRUE(publish(1, 2, T0, [](auto& o) { o.channel = "beta"; }));
  ASSERT_TRUE(publish(2, 3, T0, [](auto& o) {
    o.channel = "beta";
    o.rollout = 50;
  }));
  EXPECT_EQ(feed("channels/beta/macos-arm64.json")->revision, 1u);
  EXPECT_EQ(feed("channels/beta/macos-arm64.staged.json")->revision, 2u);
  EXPECT_TRUE(std::filesystem::exists(releases / "channels/beta/macos-arm64.rollout.json"));
  EXPECT_FALSE(std::filesystem::exists(releases / "macos-arm64.rollout.json"));
  // The default feed is looked at last, after both publishes to beta, to show that neither reached
  // it.
  EXPECT_EQ(feed("macos-arm64.json")->revision, 1u);
}

TEST_F(StagedPublish, ExpiryIsSignedAndRefreshMovesOnlyIt) {
  ASSERT_TRUE(publish(1, 1, T0, [](auto& o) { o.expires_in_days = 7; }));
  const Release current = *feed("macos-arm64.json");
  // Seven days of 86,400 seconds after the time of publishing.
  EXPECT_EQ(current.expires, T0 + 7 * 86400);
  // The same release again with only another expiry is no new release.
  const auto again = publish(1, 1, T0 + 100);
  ASSERT_TRUE(again) << again.error();
  // This second call asks for no expiry, so it would get the default one; as nothing else differs,
  // publish reports success and leaves the signed feed as it was.
  EXPECT_TRUE(again->unchanged);
  EXPECT_EQ(feed("macos-arm64.json")->expires, T0 + 7 * 86400);

  ASSERT_TRUE(publish(2, 2, T0, [](auto& o) { o.rollout = 10; }));
  ASSERT_TRUE(publish(1, 3, T0, [](auto& o) { o.channel = "beta"; }));
  // Published without a number of days, the feed expires after 90.
  EXPECT_EQ(feed("macos-arm64.staged.json")->expires, T0 + 90 * 86400);

  release::RefreshOptions options;
  // The expiry is part of what is signed, so refresh needs the key, unlike the rollout moves.
  options.key = dev_release_key();
  options.releases = releases;
  options.expires_in_days = 30;
  options.now = T0 + 86400;
  const auto refreshed = release::refresh(options);
  ASSERT_TRUE(refreshed) << refreshed.error();
  // The current and the staged feed of the default channel and the current feed of beta: refresh
  // finds staged feeds and named channels by itself.
  EXPECT_EQ(refreshed->size(), 3u);
  for (const char* name :
       {"macos-arm64.json", "macos-arm64.staged.json", "channels/beta/macos-arm64.json"}) {
    ASSERT_TRUE(feed(name)) << name;
    // The new expiry counts from the refresh, one day after T0, and not from the old expiry: 1 +
    // 30 = 31 days.
    EXPECT_EQ(feed(name)->expires, T0 + 31 * 86400) << name;
  }
  Release moved = *feed("macos-arm64.json");
  // With the old expiry put back, the whole release must equal the one from before, which proves
  // that no other field moved.
  moved.expires = current.expires;
  EXPECT_EQ(moved, current);
}

}  // namespace
