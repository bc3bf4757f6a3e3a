// Failure reports on the launcher's side: every message a report may carry has a key the service
// knows, the system text is one a report may hold, and the queue in the install root holds at
// most ten reports, each written whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "messages.hpp"
#include "quillmere/failure_report.hpp"
#include "support/temp_folder.hpp"
#include "updates/report.hpp"

namespace {

namespace message = launcher::message;

TEST(Reports, EveryUpdateMessageHasAKeyTheServiceKnowsAndNoOtherHasOne) {
  const launcher::Message update[] = {
      message::RELEASE_VERIFICATION_FAILED, message::CHECK_PERMISSIONS,
      message::CANNOT_REACH_UPDATE_SERVICE, message::SESSION_EXPIRED_SIGN_IN_AGAIN,
      message::RELEASE_UNAVAILABLE,         message::DOWNLOAD_INTERRUPTED,
      message::COULD_NOT_START_UPDATE,      message::COULD_NOT_TRANSFER_SESSION};
  for (const auto text : update) {
    EXPECT_TRUE(quillmere::report_reason_ok(launcher::message_key(text))) << text;
  }
  EXPECT_EQ(std::size(update), quillmere::report_reasons().size());
  // Sign-in and form messages are never reported: they tell of what the player typed.
  for (const auto text : {message::CHECK_NAME_CASE_PASSWORD, message::USERNAME_TAKEN,
                          message::PASSWORDS_DO_NOT_MATCH, message::SAVED_LOGIN_EXPIRED}) {
    EXPECT_TRUE(launcher::message_key(text).empty()) << text;
  }
}

TEST(Reports, TheSystemTextIsOneAReportMayHold) {
  EXPECT_TRUE(quillmere::report_system_ok(launcher::updates::system_version()))
      << launcher::updates::system_version();
}

TEST(Reports, TheQueueHoldsTenWholeReports) {
  quillmere::test::TempFolder root;
  const quillmere::FailureReport report{.stage = "feed",
                                        .reason = "release_unavailable",
                                        .revision = 0,
                                        .launcher_build = 6,
                                        .platform = "macos-arm64",
                                        .system = "Linux 6.1",
                                        .bytes = 0,
                                        .duration_ms = 12};
  for (int i = 0; i < launcher::updates::REPORT_QUEUE_LIMIT; ++i) {
    EXPECT_TRUE(launcher::updates::queue_report(root.path(), report)) << i;
  }
  EXPECT_FALSE(launcher::updates::queue_report(root.path(), report));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
    ++files;
    EXPECT_EQ(entry.path().extension(), ".report") << entry.path();
  }
  EXPECT_EQ(files, launcher::updates::REPORT_QUEUE_LIMIT);
}

}  // namespace
