// The hold on an install root's content installs: one holder at a time, a waiter that gets it
// when the holder lets go, and one that gives up when its patience runs out.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "messages.hpp"
#include "support/temp_folder.hpp"
#include "updates/install_lock.hpp"

namespace {

using launcher::updates::InstallLock;
using namespace std::chrono_literals;

TEST(InstallLock, OneHolderAtATimeAndAWaiterGetsItWhenTheHolderLetsGo) {
  const quillmere::test::TempFolder folder("install-lock");
  const auto file = folder / "install.lock";
  auto held = std::make_optional(InstallLock::take(file));
  ASSERT_TRUE(*held);
  // Another open of the same file, as another thread or process makes it, is kept out.
  const auto refused = InstallLock::take(file, 150ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), launcher::message::DOWNLOAD_INTERRUPTED);

  auto waiter = std::async(std::launch::async, [&] { return InstallLock::take(file, 60s); });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout) << "waits while it is held";
  held.reset();
  const auto taken = waiter.get();
  EXPECT_TRUE(taken);
}

TEST(InstallLock, AFolderThatCannotHoldTheFileIsTheDisk) {
  const quillmere::test::TempFolder folder("install-lock");
  const auto taken = InstallLock::take(folder / "missing" / "install.lock", 0ms);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), launcher::message::CHECK_PERMISSIONS);
}

}  // namespace
