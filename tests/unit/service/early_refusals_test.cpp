// What the service refuses by itself before a sign-in reaches the store: counters the store has
// just refused (each until its window ends, asked again once a second), and sign-ins beyond the
// most a name or an address group may have in hand at once.
#include "accounts/early_refusals.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using service::InHand;
using service::KnownFull;

TEST(KnownFull, RefusesUntilTheWindowEndsLettingOneCallerAskAgainEachSecond) {
  KnownFull known;
  const std::vector<std::string> name{"signed-in-name Flooder"};
  const std::vector<std::string> both{"signed-in-name Flooder", "pair Flooder 127.0.0.1"};
  const std::vector<std::string> other{"signed-in-name Player"};
  known.full(name[0], 160, 100);

  EXPECT_EQ(known.wait(name, 100), 60);
  EXPECT_EQ(known.wait(both, 100), 60);  // one full counter is enough
  EXPECT_EQ(known.wait(other, 100), std::nullopt);
  EXPECT_EQ(known.wait(name, 130), std::nullopt);  // due again: this one asks the store
  EXPECT_EQ(known.wait(name, 130), 30);            // and the others wait for its answer
  EXPECT_EQ(known.wait(name, 131), std::nullopt);
  EXPECT_EQ(known.wait(name, 131), 29);

  // When two are full, a caller is let through only once both are due.
  known.full(both[1], 150, 132);
  EXPECT_EQ(known.wait(both, 132), 28);  // the name is due, but the pair's refusal is fresh
  EXPECT_EQ(known.wait(name, 132), std::nullopt);
  EXPECT_EQ(known.wait(both, 133), std::nullopt);
  EXPECT_EQ(known.wait(both, 133), 27);

  // The store's next answer replaces what was known; room forgets it; a window's end ends it.
  known.full(name[0], 200, 133);
  EXPECT_EQ(known.wait(name, 133), 67);
  known.forget(name);
  EXPECT_EQ(known.wait(name, 133), std::nullopt);
  EXPECT_EQ(known.wait(both, 150), std::nullopt);
  EXPECT_EQ(known.size(), 0u);
  known.full(name[0], 133, 133);  // a window that has already ended is nothing to remember
  EXPECT_EQ(known.size(), 0u);
}

TEST(KnownFull, RemembersABoundedNumberMakingRoomFromEndedWindows) {
  KnownFull known;
  for (std::size_t i = 0; i < KnownFull::MOST_REMEMBERED; ++i) {
    known.full("pair Player" + std::to_string(i) + " 127.0.0.1", i % 2 == 0 ? 110 : 200, 100);
  }
  const std::vector<std::string> late{"pair Late 127.0.0.1"};
  known.full(late[0], 300, 105);  // all still full: not remembered
  EXPECT_EQ(known.wait(late, 105), std::nullopt);
  known.full(late[0], 300, 110);  // half of them ended: room for it
  EXPECT_EQ(known.size(), KnownFull::MOST_REMEMBERED / 2 + 1);
  EXPECT_EQ(known.wait(late, 110), 190);
}

TEST(InHand, EachShareHoldsItsMostAndATakeIsAllOrNothing) {
  InHand in_hand;
  const std::vector<InHand::Share> flooder{{"signed-in-name Flooder", 2},
                                           {"signed-in-address 127.0.0.1", 3}};
  const std::vector<InHand::Share> player{{"signed-in-name Player", 2},
                                          {"signed-in-address 127.0.0.1", 3}};
  auto first = in_hand.take(flooder);
  auto second = in_hand.take(flooder);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(in_hand.take(flooder));  // the name holds its most
  EXPECT_EQ(in_hand.held("signed-in-address 127.0.0.1"), 2u);

  auto third = in_hand.take(player);
  ASSERT_TRUE(third);
  EXPECT_FALSE(in_hand.take(player));                    // the address holds its most now
  EXPECT_EQ(in_hand.held("signed-in-name Player"), 1u);  // and the refusal took nothing

  first.reset();  // an answer given: its places are free again
  EXPECT_EQ(in_hand.held("signed-in-name Flooder"), 1u);
  auto moved = std::move(*second);
  second.reset();  // the places went with the move
  EXPECT_EQ(in_hand.held("signed-in-name Flooder"), 1u);
  EXPECT_TRUE(in_hand.take(flooder));
  moved = InHand::Places();  // giving them back by assignment
  third.reset();
  EXPECT_EQ(in_hand.held("signed-in-name Flooder"), 0u);
  EXPECT_EQ(in_hand.held("signed-in-address 127.0.0.1"), 0u);
}

}  // namespace
