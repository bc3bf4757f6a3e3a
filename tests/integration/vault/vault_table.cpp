// The vault's behaviour table, the same for every credential-store backend: each test executable
// links it with one backend (backend.hpp) and the vault over that backend. Store tests start from
// an empty store of the process's own; failure tests run once per failure the backend stages.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "backend.hpp"
#include "messages.hpp"
#include "quillmere/session.hpp"
#include "support/temp_folder.hpp"
#include "vault/vault.hpp"

namespace {

using launcher::vault::Vault;
using quillmere::Login;
using quillmere::test::TempFolder;
using vault_test::read_file;
using vault_test::write_file;
namespace backend = vault_test::backend;
namespace message = launcher::message;

const Login ADA{"Ada_1", "correct horse \"battery\" \\ staple~"};
const Login GRACE{"Grace", "another password"};
const std::string ADA_JSON =
    R"({"username":"Ada_1","password":"correct horse \"battery\" \\ staple~"})";

// ---- the remember-me file on its own ----------------------------------------------------------

struct FileCase {
  const char* name;
  std::optional<std::string> content;  // none: no file
  bool checked;
  bool enabled;
};

class RememberFile : public testing::TestWithParam<FileCase> {};

TEST_P(RememberFile, GivesTheBoxAndAutomaticSignIn) {
  const TempFolder root("vault");
  const Vault vault(root.path());
  if (GetParam().content) write_file(vault.remember_path(), *GetParam().content);
  EXPECT_EQ(vault.checked(), GetParam().checked);
  EXPECT_EQ(vault.enabled(), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, RememberFile,
    testing::Values(FileCase{"missing", std::nullopt, true, false},
                    FileCase{"on", "on", true, true}, FileCase{"off", "off", false, false},
                    FileCase{"signed_out", "signed-out", true, false},
                    FileCase{"on_line_feed", "on\n", true, false},
                    FileCase{"off_line_feed", "off\n", true, false},
                    FileCase{"on_carriage_return", "on\r\n", true, false},
                    FileCase{"on_nul", std::string("on\0", 3), true, false},
                    FileCase{"upper_case", "ON", true, false},
                    FileCase{"space_before", " off", true, false},
                    FileCase{"twice", "onon", true, false}, FileCase{"empty", "", true, false},
                    FileCase{"long", std::string(10000, 'x') + "off", true, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(RememberFileUnreadable, ReadsAsMissing) {
  const TempFolder root("vault");
  const Vault vault(root.path());
  std::filesystem::create_directory(vault.remember_path());
  EXPECT_TRUE(vault.checked());
  EXPECT_FALSE(vault.enabled());
}

TEST(VaultNew, PointsAtTheInstallRootAndTouchesNothing) {
  const TempFolder root("vault");
  const Vault vault(root.path());
  EXPECT_EQ(vault.service(), "com.ferrow.quillmere.launcher");
  EXPECT_EQ(vault.remember_path(), root.path() / "remember-me");
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

// ---- against an empty store of this process's own ---------------------------------------------

class VaultStore : public testing::Test {
 protected:
  void SetUp() override {
    if (!backend::ready()) GTEST_SKIP() << "needs a store of this process's own";
    backend::clear();
  }
  void TearDown() override {
    if (backend::ready()) {
      EXPECT_TRUE(backend::settled());
    }
  }
  std::optional<std::string> file() const { return read_file(vault.remember_path()); }
  void set_file(const std::string& content) const { write_file(vault.remember_path(), content); }

  TempFolder root{"vault"};
  Vault vault{root.path()};
};

TEST_F(VaultStore, LoadReadsTheItemOnlyWhenTheFileSaysOn) {
  ASSERT_TRUE(backend::put(ADA_JSON));
  for (const auto& content :
       {std::optional<std::string>(), std::optional<std::string>("off"),
        std::optional<std::string>("signed-out"), std::optional<std::string>("on\n")}) {
    if (content) set_file(*content);
    const auto loaded = vault.load();
    ASSERT_TRUE(loaded.has_value()) << content.value_or("(missing)");
    EXPECT_FALSE(loaded->has_value()) << content.value_or("(missing)");
    EXPECT_NE(backend::asked(), true) << content.value_or("(missing)");
  }
  set_file("on");
  const auto loaded = vault.load();
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, ADA);
}

TEST_F(VaultStore, LoadWithNoItemAnswersNothing) {
  set_file("on");
  const auto loaded = vault.load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_EQ(file(), "on");
}

TEST_F(VaultStore, LoadRefusesAnItemThatIsNoGoodLoginAndChangesNothing) {
  const char* const bad_items[] = {
      "not json",
      "",
      R"({"username":"Ada_1"})",
      R"({"username":"Ada_1","password":"secret"} x)",
      R"({"username":"Ada_1","password":7})",
      R"({"username":"A23456789012345678901","password":"secret"})",  // 21 characters
      R"({"username":"Ada-Lovelace","password":"secret"})",
      R"({"username":"Ad\u00e5","password":"secret"})",
      R"({"username":"Ada_1","password":""})",
      R"({"username":"Ada_1","password":"tab\there"})",
  };
  set_file("on");
  for (const char* data : bad_items) {
    ASSERT_TRUE(backend::put(data)) << data;
    const auto loaded = vault.load();
    ASSERT_FALSE(loaded.has_value()) << data;
    EXPECT_EQ(loaded.error(), message::SAVED_LOGIN_UNAVAILABLE) << data;
    EXPECT_EQ(file(), "on") << data;
    EXPECT_EQ(backend::data(), data) << data;
  }
}

TEST_F(VaultStore, SaveIntoAnEmptyStoreWritesCompactJsonThatOtherToolsFind) {
  ASSERT_TRUE(vault.save(ADA).has_value());
  EXPECT_EQ(file(), "on");
  EXPECT_EQ(backend::data(), ADA_JSON);
  EXPECT_EQ(backend::count(), 1);
  const auto loaded = vault.load();
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, ADA);
}

TEST_F(VaultStore, SaveTwiceLeavesOneItemWithTheSecondLogin) {
  ASSERT_TRUE(vault.save(ADA).has_value());
  ASSERT_TRUE(vault.save(GRACE).has_value());
  EXPECT_EQ(backend::count(), 1);
  EXPECT_EQ(backend::data(), quillmere::write_json(GRACE));
  const auto loaded = vault.load();
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, GRACE);
}

TEST_F(VaultStore, SaveReplacesAnItemThatAnotherToolWrote) {
  ASSERT_TRUE(backend::put("left over"));
  ASSERT_TRUE(vault.save(ADA).has_value());
  EXPECT_EQ(backend::count(), 1);
  EXPECT_EQ(backend::data(), ADA_JSON);
}

// An abandoned job may still be saving while its successor does: with no item yet, both may
// find none and both create one; one item must remain all the same.
TEST_F(VaultStore, TwoSavesAtOnceLeaveOneItem) {
  for (int trial = 0; trial < 10; ++trial) {
    backend::clear();
    std::atomic<int> waiting = 2;
    std::atomic<int> failures = 0;
    auto save = [&](const Login& login) {
      const Vault own(root.path());
      --waiting;
      while (waiting > 0) std::this_thread::yield();
      if (!own.save(login)) ++failures;
    };
    std::thread first(save, ADA);
    std::thread second(save, GRACE);
    first.join();
    second.join();
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(backend::count(), 1) << "trial " << trial;
  }
  const auto loaded = vault.load();
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_TRUE(**loaded == ADA || **loaded == GRACE);
}

// A file that cannot be written: the player's read-only choice (its mode bits count even for root,
// whom permissions never stop), one owned by another user that only its owner may write, or a
// folder in its place. Each makes save take the item back; the file stays as it was.
struct Unwritable {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
};

const Unwritable UNWRITABLE[] = {
    {"read-only",
     [](const std::filesystem::path& file) {
       write_file(file, "signed-out");
       ::chmod(file.c_str(), 0444);
     }},
    {"another user's",
     [](const std::filesystem::path& file) {
       write_file(file, "signed-out");
       ::chmod(file.c_str(), 0644);
       // Not this process's own file, nor of one of its groups (65534: nobody, nogroup).
       if (::chown(file.c_str(), 65534, 65534) != 0) ::chmod(file.c_str(), 0444);
     }},
    {"a folder",
     [](const std::filesystem::path& file) { std::filesystem::create_directory(file); }},
};

TEST_F(VaultStore, SaveTakesTheItemBackWhenTheFileCannotBeWritten) {
  for (const Unwritable& kind : UNWRITABLE) {
    SCOPED_TRACE(kind.name);
    std::filesystem::remove_all(vault.remember_path());
    kind.make(vault.remember_path());
    const auto before = std::filesystem::status(vault.remember_path());
    ASSERT_TRUE(backend::put(quillmere::write_json(GRACE)));
    const auto saved = vault.save(ADA);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), message::COULD_NOT_SAVE_LOGIN);
    EXPECT_EQ(backend::count(), 0);
    EXPECT_FALSE(vault.enabled());
    const auto after = std::filesystem::status(vault.remember_path());
    EXPECT_EQ(after.type(), before.type());
    EXPECT_EQ(after.permissions(), before.permissions());
    if (after.type() == std::filesystem::file_type::regular) {
      EXPECT_EQ(file(), "signed-out");
    }

    // Forgetting still deletes the item, and says the file could not be written.
    ASSERT_TRUE(backend::put(ADA_JSON));
    const auto forgotten = vault.forget(launcher::vault::Forget::OnSignOut);
    ASSERT_FALSE(forgotten.has_value());
    EXPECT_EQ(forgotten.error(), message::COULD_NOT_REMOVE_LOGIN);
    EXPECT_EQ(backend::count(), 0);
  }

  const Vault rootless(root.path() / "not-created");
  const auto saved_rootless = rootless.save(ADA);
  ASSERT_FALSE(saved_rootless.has_value());
  EXPECT_EQ(saved_rootless.error(), message::COULD_NOT_SAVE_LOGIN);
  EXPECT_EQ(backend::count(), 0);
}

// The remember-me file is replaced like every file of the install root: a symbolic link planted
// under its name is replaced by the file, and what it pointed at is never written.
TEST_F(VaultStore, AWordReplacesALinkInsteadOfWritingThroughIt) {
  const std::filesystem::path victim = root.path() / "victim";
  std::ofstream(victim) << "precious";
  for (const bool save : {true, false}) {
    SCOPED_TRACE(save ? "save" : "forget");
    std::filesystem::remove(vault.remember_path());
    std::filesystem::create_symlink(victim, vault.remember_path());
    ASSERT_TRUE(save ? vault.save(ADA).has_value()
                     : vault.forget(launcher::vault::Forget::ByPlayer).has_value());
    EXPECT_FALSE(std::filesystem::is_symlink(vault.remember_path()));
    EXPECT_EQ(file(), save ? "on" : "off");
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  }
  // Nothing else is left in the root: no temporary file.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 2);
}

struct ForgetCase {
  const char* name;
  std::optional<std::string> before;  // none: no file
  launcher::vault::Forget why;
  std::string after;
};

class VaultForget : public VaultStore, public testing::WithParamInterface<ForgetCase> {};

TEST_P(VaultForget, WritesTheWordAndRemovesThePresentItemThenTheMissingOne) {
  if (GetParam().before) set_file(*GetParam().before);
  ASSERT_TRUE(backend::put(ADA_JSON));
  const auto forgotten = vault.forget(GetParam().why);
  ASSERT_TRUE(forgotten.has_value()) << forgotten.error();
  EXPECT_EQ(file(), GetParam().after);
  EXPECT_EQ(backend::count(), 0);
  // With the item gone, forgetting again still works.
  EXPECT_TRUE(vault.forget(GetParam().why).has_value());
  EXPECT_EQ(file(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Words, VaultForget,
    testing::Values(
        ForgetCase{"missing_logout", std::nullopt, launcher::vault::Forget::OnSignOut,
                   "signed-out"},
        ForgetCase{"on_logout", "on", launcher::vault::Forget::OnSignOut, "signed-out"},
        ForgetCase{"signed_out_logout", "signed-out", launcher::vault::Forget::OnSignOut,
                   "signed-out"},
        ForgetCase{"off_logout_stays_off", "off", launcher::vault::Forget::OnSignOut, "off"},
        ForgetCase{"other_logout", "on\n", launcher::vault::Forget::OnSignOut, "signed-out"},
        ForgetCase{"missing_unticked", std::nullopt, launcher::vault::Forget::ByPlayer, "off"},
        ForgetCase{"on_unticked", "on", launcher::vault::Forget::ByPlayer, "off"},
        ForgetCase{"signed_out_unticked", "signed-out", launcher::vault::Forget::ByPlayer, "off"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- a store that fails: once per failure the backend stages ----------------------------------
// A locked store that nobody unlocks, a store that cannot be reached, a refused call: every
// operation fails with its own message, and never passes for "no saved login".

class StoreFailure : public testing::TestWithParam<vault_test::Fault> {
 protected:
  void SetUp() override {
    if (backend::ready()) backend::clear();
  }
  void TearDown() override {
    if (backend::ready()) {
      EXPECT_TRUE(backend::settled());
    }
  }
  // The item is put in place before the failure, where this process has a store to put it in.
  void put_item() const {
    if (backend::ready()) {
      ASSERT_TRUE(backend::put(ADA_JSON));
    }
  }
  void stage() const { ASSERT_TRUE(GetParam().stage()) << GetParam().name; }
  std::optional<std::string> file() const { return read_file(vault.remember_path()); }
  void set_file(const std::string& content) const { write_file(vault.remember_path(), content); }

  TempFolder root{"vault"};
  Vault vault{root.path()};
};

TEST_P(StoreFailure, EveryOperationFailsInsteadOfFindingNothing) {
  ASSERT_NO_FATAL_FAILURE(put_item());
  set_file("on");
  ASSERT_NO_FATAL_FAILURE(stage());

  const auto loaded = vault.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), message::SAVED_LOGIN_UNAVAILABLE);
  EXPECT_EQ(file(), "on");

  set_file("off");
  const auto saved = vault.save(GRACE);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), message::COULD_NOT_SAVE_LOGIN);
  EXPECT_EQ(file(), "off");

  set_file("on");
  const auto forgotten = vault.forget(launcher::vault::Forget::OnSignOut);
  ASSERT_FALSE(forgotten.has_value());
  EXPECT_EQ(forgotten.error(), message::COULD_NOT_REMOVE_LOGIN);
  EXPECT_EQ(file(), "signed-out");  // the word is written whatever the store says
}

TEST_P(StoreFailure, LoadWithNoItemStillFails) {
  set_file("on");
  ASSERT_NO_FATAL_FAILURE(stage());
  const auto loaded = vault.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), message::SAVED_LOGIN_UNAVAILABLE);
}

TEST_P(StoreFailure, NoFileMeansTheStoreIsNotAsked) {
  ASSERT_NO_FATAL_FAILURE(stage());
  EXPECT_TRUE(vault.checked());
  EXPECT_FALSE(vault.enabled());
  const auto loaded = vault.load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());
  EXPECT_NE(backend::asked(), true);
}

// Which failures a process can stage depends on what its harness started (see CMakeLists.txt).
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StoreFailure);
INSTANTIATE_TEST_SUITE_P(Faults, StoreFailure, testing::ValuesIn(backend::faults()),
                         [](const auto& test) { return test.param.name; });

}  // namespace
