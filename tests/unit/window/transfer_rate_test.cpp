// The update screen's line beside the bar: sizes in the total's unit, the rate over recent
// reports, the time left at that rate.
#include <gtest/gtest.h>

#include "transfer_rate.hpp"

namespace {

using launcher::transfer_text;
using launcher::TransferRate;
using namespace std::chrono_literals;

TEST(TransferText, SaysBytesRateAndTimeLeft) {
  const struct {
    std::uint64_t done, total;
    double rate;
    const char* text;
  } cases[] = {
      {0, 4'300'000'000, 0, "0.0 of 4.3 GB"},
      {1'200'000'000, 4'300'000'000, 85e6, "1.2 of 4.3 GB   85 MB/s   37 s left"},
      {1'000'000, 430'000'000, 2.5e6, "1.0 of 430 MB   2.5 MB/s   3 min left"},
      {0, 150'000'000'000, 20e6, "0.0 of 150 GB   20 MB/s   2 h 5 min left"},
      {430'000'000, 430'000'000, 50e6, "430 of 430 MB   50 MB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer_text(c.done, c.total, c.rate), c.text);
}

TEST(TransferRate, FollowsTheRecentReportsAndStartsAfreshOnANewStep) {
  TransferRate rate;
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  rate.add(0, t0);
  EXPECT_EQ(rate.bytes_per_second(), 0) << "one report says nothing of a rate";
  rate.add(10'000'000, t0 + 1s);
  EXPECT_DOUBLE_EQ(rate.bytes_per_second(), 10e6);
  // Reports older than the window drop out: the rate follows a link that slows down.
  for (int i = 2; i <= 12; ++i) rate.add(10'000'000 + (i - 1) * 1'000'000ull, t0 + i * 1s);
  EXPECT_NEAR(rate.bytes_per_second(), 1e6, 1);
  rate.add(5, t0 + 13s);
  EXPECT_EQ(rate.bytes_per_second(), 0);
}

}  // namespace
