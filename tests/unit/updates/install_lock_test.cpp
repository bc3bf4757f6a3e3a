// The hold on an install root's content installs: one holder at a time, a waiter that gets it
// when the holder lets go, and one that gives up when its patience runs out; the cleanup of
// other revisions keeps off what a holder is building.
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "messages.hpp"
#include "support/temp_folder.hpp"
#include "updates/content.hpp"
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

TEST(InstallLock, OtherRevisionsAreLeftWhileAnotherInstallHoldsTheRoot) {
  const quillmere::test::TempFolder root("install-lock");
  const auto content = root / "content";
  const launcher::updates::Content keep{.manifest = std::string(64, 'a'), .size = 1};
  const auto building = content / (std::string(64, 'b') + ".staging");
  std::filesystem::create_directories(building);
  std::filesystem::create_directories(content / keep.manifest);

  auto held = std::make_optional(InstallLock::take(content / "install.lock"));
  ASSERT_TRUE(*held);
  launcher::updates::remove_other_content(root.path(), keep);
  EXPECT_TRUE(std::filesystem::exists(building)) << "another launcher's install is in progress";

  held.reset();
  launcher::updates::remove_other_content(root.path(), keep);
  EXPECT_FALSE(std::filesystem::exists(building));
  EXPECT_TRUE(std::filesystem::exists(content / keep.manifest));
  EXPECT_TRUE(std::filesystem::exists(content / "install.lock"));
}

}  // namespace
