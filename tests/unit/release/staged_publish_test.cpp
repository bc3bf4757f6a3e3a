// Staged rollout and expiry in the release tool: publish --rollout/--schedule/--channel, the
// rollout file it writes, the moves of `rollout` and `refresh`, each against a real releases
// folder with small stand-in files and a clock the test sets.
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

constexpr std::uint64_t BUILD = 6;
// Times are in seconds and are passed in as offsets from this start, so no test waits for a step
// or an expiry to come round.
constexpr std::uint64_t T0 = 1'800'000'000;
constexpr std::uint64_t HOUR = 3600;

// Each test gets a fresh folder with three games and a launcher. The helpers build new options on
// each call, so one step reaches the next through the files under releases and the time passed as
// now. Tests then read those files back with feed and rollout rather than relying on the returned
// values alone.
class StagedPublish : public testing::Test {
 protected:
  void SetUp() override {
    write_file(work / "game1", "first game");
    write_file(work / "game2", "second game");
    write_file(work / "game3", "third game");
    // The launcher stands in as the build marker the tool looks for in it, nothing more.
    write_file(work / "launcher", "a launcher QUILLMERE-LAUNCHER-BUILD=" + std::to_string(BUILD) +
                                      std::string(1, '\0'));
  }

  // The version follows from the revision, so revision 2 is "1.2", and game picks the file by
  // number. A test's lambda converts to the plain function pointer as long as it captures nothing.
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
    options.launcher = work / "launcher";
    options.any_format = true;  // small stand-ins for a release: their format is not the point here
    options.now = now;
    // Runs after the defaults are in place, so a test can override one of them.
    if (more) more(options);
    return release::publish(options);
  }
  // Works on the default track, as no channel is set. The percent matters for the Percent move;
  // the others are called with it left at 0.
  std::expected<std::string, std::string> move(release::RolloutMove how, std::uint64_t now,
                                               unsigned percent = 0) {
    release::RolloutOptions options;
    options.releases = releases;
    options.move = how;
    options.percent = percent;
    options.now = now;
    return release::move_rollout(options);
  }
  // Empty both when the file is absent and when it fails to verify against the public key, so a
  // revision read through this also shows that the signature holds.
  std::optional<Release> feed(const std::string& name) {
    if (!std::filesystem::exists(releases / name)) return std::nullopt;
    auto verified = launcher::updates::verify(bytes(read_file(releases / name)), public_key());
    if (!verified) return std::nullopt;
    return *verified;
  }
  // A file that does not parse is recorded as a failure, and an empty Rollout is returned so that
  // the test can run on.
  Rollout rollout() {
    auto read = quillmere::read_rollout(read_file(releases / "macos-arm64.rollout.json"));
    EXPECT_TRUE(read) << read.error();
    return read.value_or(Rollout{});
  }

  // Must stay above releases: members are initialised in the order they are declared, and the path
  // is built from this folder.
  TempFolder work;
  std::filesystem::path releases = work / "releases";
};

// One default track goes through the whole life of a rollout, so the order of the steps matters:
// each move starts from the files the last one left.
TEST_F(StagedPublish, StagedBesideTheCurrentMovedOnlyUpwardsThenCompleted) {
  // A staged release needs a current one to stand beside.
  const auto lonely = publish(1, 1, T0, [](auto& o) { o.rollout = 10; });
  ASSERT_FALSE(lonely);
  EXPECT_NE(lonely.error().find("without --rollout"), std::string::npos);

  ASSERT_TRUE(publish(1, 1, T0));
  const auto staged = publish(2, 2, T0, [](auto& o) { o.rollout = 10; });
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_TRUE(staged->staged);
  EXPECT_EQ(feed("macos-arm64.json")->revision, 1u);
  EXPECT_EQ(feed("macos-arm64.staged.json")->revision, 2u);
  // A first staged release with a fixed share: no schedule and no step length, the publish time as
  // its start, and no earlier group of players to keep.
  EXPECT_EQ(rollout(), (Rollout{.revision = 2,
                                .percent = 10,
                                .schedule = {},
                                .every = 0,
                                .since = T0,
                                .halted = false,
                                .kept = {}}));

  // Below the staged release nothing is published, not even as the current one.
  const auto behind = publish(1, 3, T0);
  // Revision 1 comes with game 3 here, so this is not a mere repeat of the current release, which
  // is accepted as unchanged.
  ASSERT_FALSE(behind);

  const auto shrink = move(release::RolloutMove::Percent, T0 + 1, 5);
  ASSERT_FALSE(shrink);
  EXPECT_EQ(shrink.error(), "the rollout has reached 10% already; a share only grows");
  ASSERT_TRUE(move(release::RolloutMove::Percent, T0 + 2, 30));
  EXPECT_EQ(rollout().percent, 30u);
  const auto halted = move(release::RolloutMove::Halt, T0 + 3);
  // Halting leaves the share alone: the text still says 30%, and the halt is a separate flag that
  // Resume clears.
  ASSERT_TRUE(halted) << halted.error();
  EXPECT_EQ(*halted, "revision 2 is staged for 30%, halted for macos-arm64");
  EXPECT_TRUE(rollout().halted);
  ASSERT_TRUE(move(release::RolloutMove::Resume, T0 + 4));
  EXPECT_FALSE(rollout().halted);

  // Read before completing, because the staged file is gone afterwards. Equal bytes show that the
  // signed feed becomes the current one as it stands; the move is given no key.
  const std::string staged_bytes = read_file(releases / "macos-arm64.staged.json");
  const auto completed = move(release::RolloutMove::Complete, T0 + 5);
  ASSERT_TRUE(completed) << completed.error();
  EXPECT_EQ(*completed, "revision 2 is now the current release for macos-arm64");
  EXPECT_EQ(read_file(releases / "macos-arm64.json"), staged_bytes);
  EXPECT_FALSE(std::filesystem::exists(releases / "macos-arm64.staged.json"));
  EXPECT_FALSE(std::filesystem::exists(releases / "macos-arm64.rollout.json"));
  // With the rollout file removed there is nothing left to halt, so the move is refused.
  EXPECT_FALSE(move(release::RolloutMove::Halt, T0 + 6));
}

// Shares are worked out from the rollout file and a given time. The steps of 1, 5, 20, 50 and 100
// percent begin at 0, 24, 48, 72 and 96 hours.
TEST_F(StagedPublish, AScheduleRisesWithTimeAndAHaltFreezesTheShareReached) {
  ASSERT_TRUE(publish(1, 1, T0));
  ASSERT_TRUE(publish(2, 2, T0, [](auto& o) {
    o.schedule = {1, 5, 20, 50, 100};
    o.every = 24 * HOUR;
  }));
  EXPECT_EQ(quillmere::effective_percent(rollout(), T0), 1u);
  // 49 hours hold two whole steps of 24, which leads to the third entry, 20.
  EXPECT_EQ(quillmere::effective_percent(rollout(), T0 + 49 * HOUR), 20u);
  ASSERT_TRUE(move(release::RolloutMove::Halt, T0 + 49 * HOUR));
  // Without the halt the schedule would have reached 100 at hour 96.
  EXPECT_EQ(quillmere::effective_percent(rollout(), T0 + 200 * HOUR), 20u);
  // Resumed, the next step comes a whole step after the resume.
  ASSERT_TRUE(move(release::RolloutMove::Resume, T0 + 100 * HOUR));
  // The resume came at hour 100, so the step to 50 falls at 100 + 24 = 124, and hour 123 still
  // gives 20.
  EXPECT_EQ(quillmere::effective_percent(rollout(), T0 + 123 * HOUR), 20u);
  EXPECT_EQ(quillmere::effective_percent(rollout(), T0 + 124 * HOUR), 50u);
}

TEST_F(StagedPublish, ANewStagedReleaseKeepsThePlayersOfTheOneItReplaces) {
  ASSERT_TRUE(publish(1, 1, T0));
  ASSERT_TRUE(publish(2, 2, T0, [](auto& o) { o.rollout = 20; }));
  ASSERT_TRUE(publish(3, 3, T0 + 1, [](auto& o) { o.rollout = 5; }));
  const Rollout now = rollout();
  EXPECT_EQ(now.revision, 3u);
  // Revision 2 had reached 20% when revision 3 took its place, so that pair is recorded, even
  // though the new share is just 5%.
  EXPECT_EQ(now.kept, (std::vector<quillmere::KeptGroup>{{2, 20}}));
  // A full release above the staged one ends the rollout.
  ASSERT_TRUE(publish(4, 1, T0 + 2));
  // Revision 4 goes straight to current, past 2 and 3, which were staged and never completed.
  EXPECT_EQ(feed("macos-arm64.json")->revision, 4u);
  EXPECT_FALSE(std::filesystem::exists(releases / "macos-arm64.staged.json"));
  EXPECT_FALSE(std::filesystem::exists(releases / "macos-arm64.rollout.json"));
}

TEST_F(StagedPublish, AChannelHasItsOwnFeedsAndRollout) {
  ASSERT_TRUE(publish(1, 1, T0));
  // Revision 1 is taken on both tracks with different games: the numbers are counted per track.
  ASSERT_TRUE(publish(1, 2, T0, [](auto& o) { o.channel = "beta"; }));
  ASSERT_TRUE(publish(2, 3, T0, [](auto& o) {
    o.channel = "beta";
    o.rollout = 50;
  }));
  EXPECT_EQ(feed("channels/beta/macos-arm64.json")->revision, 1u);
  EXPECT_EQ(feed("channels/beta/macos-arm64.staged.json")->revision, 2u);
  EXPECT_TRUE(std::filesystem::exists(releases / "channels/beta/macos-arm64.rollout.json"));
  EXPECT_FALSE(std::filesystem::exists(releases / "macos-arm64.rollout.json"));
  EXPECT_EQ(feed("macos-arm64.json")->revision, 1u);

  // The channel's rollout moves on its own; the default track has none to move.
  const auto on_beta = [&](release::RolloutMove how, unsigned percent = 0) {
    // Built by hand because the fixture's move sets no channel.
    release::RolloutOptions options;
    options.releases = releases;
    options.channel = "beta";
    options.move = how;
    options.percent = percent;
    options.now = T0 + 1;
    return release::move_rollout(options);
  };
  EXPECT_FALSE(move(release::RolloutMove::Halt, T0 + 1));
  const auto raised = on_beta(release::RolloutMove::Percent, 80);
  ASSERT_TRUE(raised) << raised.error();
  EXPECT_EQ(*raised, "revision 2 is staged for 80% for macos-arm64 on channel beta");
  ASSERT_TRUE(on_beta(release::RolloutMove::Complete));
  EXPECT_EQ(feed("channels/beta/macos-arm64.json")->revision, 2u);
  EXPECT_FALSE(std::filesystem::exists(releases / "channels/beta/macos-arm64.staged.json"));
  EXPECT_EQ(feed("macos-arm64.json")->revision, 1u);
}

TEST_F(StagedPublish, ExpiryIsSignedAndRefreshMovesOnlyIt) {
  // Seven days differs from the default expiry, so the repeated publish below really asks for
  // another date.
  ASSERT_TRUE(publish(1, 1, T0, [](auto& o) { o.expires_in_days = 7; }));
  const Release current = *feed("macos-arm64.json");
  EXPECT_EQ(current.expires, T0 + 7 * 86400);
  // The same release again with only another expiry is no new release.
  const auto again = publish(1, 1, T0 + 100);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->unchanged);
  EXPECT_EQ(feed("macos-arm64.json")->expires, T0 + 7 * 86400);

  ASSERT_TRUE(publish(2, 2, T0, [](auto& o) { o.rollout = 10; }));
  ASSERT_TRUE(publish(1, 3, T0, [](auto& o) { o.channel = "beta"; }));
  // No expiry was asked for here, which gives 90 days from the publish time.
  EXPECT_EQ(feed("macos-arm64.staged.json")->expires, T0 + 90 * 86400);

  release::RefreshOptions options;
  options.key = dev_release_key();
  options.releases = releases;
  options.expires_in_days = 30;
  // A day after T0, so the 30 days end at T0 + 31 days for all three feeds.
  options.now = T0 + 86400;
  const auto refreshed = release::refresh(options);
  ASSERT_TRUE(refreshed) << refreshed.error();
  // One call covers the current feed, the staged one and the one on the beta channel.
  EXPECT_EQ(refreshed->size(), 3u);
  for (const char* name :
       {"macos-arm64.json", "macos-arm64.staged.json", "channels/beta/macos-arm64.json"}) {
    ASSERT_TRUE(feed(name)) << name;
    EXPECT_EQ(feed(name)->expires, T0 + 31 * 86400) << name;
  }
  Release moved = *feed("macos-arm64.json");
  // With the old expiry put back, comparing the whole release shows that no other field has
  // changed.
  moved.expires = current.expires;
  EXPECT_EQ(moved, current);
}

}  // namespace
