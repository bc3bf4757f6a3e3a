// The shared rule that picks a player's feed in a staged rollout: buckets, the share by schedule
// and halt, kept groups, the rollout file and the track files of a channel.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "quillmere/rollout.hpp"

namespace {

using quillmere::Rollout;

// Tests pass the time in as seconds counted from T0, so no result depends on the real clock.
constexpr std::uint64_t T0 = 1'800'000'000;
constexpr std::uint64_t HOUR = 3600;

TEST(RolloutRule, ABucketIsStableAndSpreadsThePlayers) {
  EXPECT_EQ(quillmere::bucket("pobbin", 7), quillmere::bucket("pobbin", 7));
  // The documented rule, worked by hand: SHA-256("7:pobbin") begins ef4ce189eceb704e, and that
  // big-endian number mod 10,000 is 8398. Any other instance or tool must land on the same.
  EXPECT_EQ(quillmere::bucket("pobbin", 7), 8398u);
  // A second fixed value, so that a change of the hash input or of the byte order cannot slip
  // through by matching a single name.
  EXPECT_EQ(quillmere::bucket("player1", 2), 5619u);
  EXPECT_LT(quillmere::bucket("pobbin", 7), 10'000u);
  // Another revision deals the players anew.
  int moved = 0, in_ten = 0;
  // A bucket has 10,000 values, so about one player in 10,000 keeps theirs by chance, and buckets
  // below 1000 hold about a tenth, near 100 of 1000. The names are fixed, so the counts are the
  // same on each run.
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
  // The starting percent holds for one whole step, and then each further step takes the next
  // schedule entry: 1, 5, 20, 100. A time before `since` must give the starting percent too,
  // although the unsigned difference would wrap, and past the last entry the share stays there.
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
  // Ten hours in, the running schedule would stand at 100; halted, the stored percent counts
  // alone.
  EXPECT_EQ(quillmere::effective_percent(halted, T0 + 10 * HOUR), 1u);
  // All of them at 100 %, nobody at 0 %.
  Rollout all = scheduled;
  all.percent = 100;
  Rollout none = scheduled;
  none.percent = 0;
  // Without a schedule no later step can raise the share from 0.
  none.schedule.clear();
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(quillmere::staged_for(all, "p" + std::to_string(i), T0));
    EXPECT_FALSE(quillmere::staged_for(none, "p" + std::to_string(i), T0));
  }
}

TEST(RolloutRule, KeptGroupsStayStaged) {
  Rollout rollout{.revision = 3,
                  .percent = 0,
                  .schedule = {},
                  .every = 0,
                  .since = T0,
                  .halted = false,
                  .kept = {{2, 30}}};
  for (int i = 0; i < 300; ++i) {
    const std::string name = "p" + std::to_string(i);
    // The group is tested with the bucket of its own revision, 2, and 30 % means the buckets below
    // 3000. With the new share at 0, being staged comes from the kept group alone.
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
  EXPECT_EQ(quillmere::read_rollout(quillmere::rollout_json(rollout)), rollout);
  // Valid JSON is refused as well when a percent is above 100, a schedule does not rise above the
  // current percent (5 after 5), a schedule has no step length, a number is negative, a flag is no
  // boolean or a member is missing.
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
  // The channel name becomes a folder in the path, so a name that climbs out of "channels" must
  // not pass, nor an empty one.
  EXPECT_FALSE(quillmere::channel_name_ok("../beta"));
  EXPECT_FALSE(quillmere::channel_name_ok(""));
}

}  // namespace
