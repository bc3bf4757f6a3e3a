// The table's keychain backend: the macOS store (vault/store_keychain.cpp) over the scripted
// keychain of tests/fakes/apple, which stands for the user's default keychain. Below the
// backend, what only a keychain does: the calls it is made of, a locked keychain that the
// player unlocks when the system asks, and a refusal at each single call.
#include <Security/Security.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend.hpp"
#include "keychain_fake.hpp"
#include "messages.hpp"
#include "quillmere/session.hpp"
#include "support/temp_folder.hpp"
#include "vault/vault.hpp"

namespace vault_test::backend {

constexpr std::string_view SERVICE = "com.ferrow.quillmere.launcher";
constexpr std::string_view ACCOUNT = "Quillmere";

bool ready() {
  return true;
}

void clear() {
  apple_fake::reset();
}

bool put(std::string_view data) {
  apple_fake::put_item(SERVICE, ACCOUNT, data);
  return true;
}

std::optional<std::string> data() {
  return apple_fake::item_data(SERVICE, ACCOUNT);
}

int count() {
  return apple_fake::item_count(SERVICE, ACCOUNT);
}

std::optional<bool> asked() {
  return !apple_fake::calls().empty();
}

bool settled() {
  return apple_fake::outstanding() == 0;
}

std::vector<Fault> faults() {
  auto locked = [](apple_fake::Unlock answer) {
    return [answer] {
      apple_fake::lock(answer);
      return true;
    };
  };
  auto failing = [](const char* call, OSStatus status) {
    return [call, status] {
      apple_fake::fail(call, status);
      return true;
    };
  };
  return {
      {"locked_unlock_cancelled", locked(apple_fake::Unlock::Cancelled)},
      {"locked_wrong_password", locked(apple_fake::Unlock::WrongPassword)},
      {"locked_no_prompt_allowed", locked(apple_fake::Unlock::NotAllowed)},
      {"no_default_keychain", failing("SecKeychainCopyDomainDefault", errSecNoSuchKeychain)},
      {"search_not_allowed",
       failing("SecKeychainFindGenericPassword", errSecInteractionNotAllowed)},
      {"search_refused", failing("SecKeychainFindGenericPassword", errSecAuthFailed)},
  };
}

}  // namespace vault_test::backend

namespace {

using apple_fake::Call;
using launcher::vault::Vault;
using quillmere::Login;
using quillmere::test::TempFolder;
namespace backend = vault_test::backend;
namespace message = launcher::message;

const Login ADA{"Ada_1", "secret words"};
const std::string ADA_JSON = quillmere::write_json(ADA);
const Login GRACE{"Grace", "another password"};
const std::string GRACE_JSON = quillmere::write_json(GRACE);
const std::string SERVICE(backend::SERVICE);
const std::string ACCOUNT(backend::ACCOUNT);

class Keychain : public testing::Test {
 protected:
  void SetUp() override { apple_fake::reset(); }
  void TearDown() override { EXPECT_EQ(apple_fake::outstanding(), 0); }
  void set_file(std::string_view content) const {
    vault_test::write_file(vault.remember_path(), content);
  }
  std::optional<std::string> file() const { return vault_test::read_file(vault.remember_path()); }
  // The Security calls made, without the releases and frees between them.
  static std::vector<Call> security_calls() {
    std::vector<Call> made;
    for (Call& call : apple_fake::calls()) {
      if (call.name != "CFRelease" && call.name != "SecKeychainItemFreeContent") {
        made.push_back(std::move(call));
      }
    }
    return made;
  }

  TempFolder root{"vault"};
  Vault vault{root.path()};
};

const Call OPEN_DEFAULT{"SecKeychainCopyDomainDefault", {"0"}};  // kSecPreferencesDomainUser
const Call FIND_DATA{"SecKeychainFindGenericPassword", {"default", SERVICE, ACCOUNT, "data"}};
const Call FIND_ITEM{"SecKeychainFindGenericPassword", {"default", SERVICE, ACCOUNT, "no data"}};

TEST_F(Keychain, ReadOpensTheUserDomainsDefaultKeychainAndSearchesIt) {
  backend::put(ADA_JSON);
  set_file("on");
  const auto loaded = vault.load();
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, ADA);
  EXPECT_EQ(security_calls(), (std::vector<Call>{OPEN_DEFAULT, FIND_DATA}));
}

TEST_F(Keychain, StoreIntoAnEmptyKeychainAddsTheItem) {
  ASSERT_TRUE(vault.save(ADA).has_value());
  EXPECT_EQ(security_calls(), (std::vector<Call>{OPEN_DEFAULT,
                                                 FIND_ITEM,
                                                 {"SecKeychainAddGenericPassword",
                                                  {"default", SERVICE, ACCOUNT, ADA_JSON}}}));
}

TEST_F(Keychain, StoreOverAnExistingItemReplacesOnlyItsData) {
  backend::put("left over");
  ASSERT_TRUE(vault.save(ADA).has_value());
  EXPECT_EQ(security_calls(), (std::vector<Call>{OPEN_DEFAULT,
                                                 FIND_ITEM,
                                                 {"SecKeychainItemModifyAttributesAndData",
                                                  {SERVICE, ACCOUNT, "null", ADA_JSON}}}));
}

TEST_F(Keychain, RemoveDeletesTheItemItFound) {
  backend::put(ADA_JSON);
  ASSERT_TRUE(vault.forget(launcher::vault::Forget::ByPlayer).has_value());
  EXPECT_EQ(
      security_calls(),
      (std::vector<Call>{OPEN_DEFAULT, FIND_ITEM, {"SecKeychainItemDelete", {SERVICE, ACCOUNT}}}));
  apple_fake::reset();
  ASSERT_TRUE(vault.forget(launcher::vault::Forget::ByPlayer).has_value());
  EXPECT_EQ(security_calls(), (std::vector<Call>{OPEN_DEFAULT, FIND_ITEM}));
}

// The keychain is locked: the search itself is made, and the system's prompt unlocks it. Nothing
// in the vault looks at the lock state first or fails for it.
TEST_F(Keychain, LockedKeychainIsUnlockedWhenThePlayerAnswersTheSystemsPrompt) {
  backend::put(ADA_JSON);
  set_file("on");
  apple_fake::lock(apple_fake::Unlock::Unlocks);
  const auto loaded = vault.load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, ADA);
  EXPECT_EQ(security_calls(), (std::vector<Call>{OPEN_DEFAULT, FIND_DATA}));
  EXPECT_EQ(apple_fake::unlock_prompts(), 1);

  apple_fake::lock(apple_fake::Unlock::Unlocks);
  ASSERT_TRUE(vault.save(GRACE).has_value());
  EXPECT_EQ(backend::data(), GRACE_JSON);
  apple_fake::lock(apple_fake::Unlock::Unlocks);
  ASSERT_TRUE(vault.forget(launcher::vault::Forget::OnSignOut).has_value());
  EXPECT_EQ(backend::count(), 0);
  EXPECT_EQ(apple_fake::unlock_prompts(), 3);
}

// Between the search that found nothing and the add, another writer (an abandoned job) created
// the item: the add answers "duplicate item", and the save replaces that item's data instead.
TEST_F(Keychain, StoreAfterAnotherWriterAddedTheItemReplacesItsData) {
  apple_fake::add_before_next_add(GRACE_JSON);
  ASSERT_TRUE(vault.save(ADA).has_value());
  EXPECT_EQ(backend::count(), 1);
  EXPECT_EQ(backend::data(), ADA_JSON);
  EXPECT_EQ(file(), "on");
}

// One call of an operation refuses; the operation fails with its message and the item and the
// file stay as the vault's rules say.
struct CallFailure {
  const char* name;
  bool item_before;
  const char* call;
  OSStatus status;
};

class KeychainCallFailure : public Keychain, public testing::WithParamInterface<CallFailure> {};

TEST_P(KeychainCallFailure, SaveFailsAndLeavesItemAndFile) {
  if (GetParam().item_before) backend::put(GRACE_JSON);
  set_file("off");
  apple_fake::fail(GetParam().call, GetParam().status);
  const auto saved = vault.save(ADA);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), message::COULD_NOT_SAVE_LOGIN);
  EXPECT_EQ(file(), "off");
  EXPECT_EQ(backend::data(),
            GetParam().item_before ? std::optional<std::string>(GRACE_JSON) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, KeychainCallFailure,
    testing::Values(
        CallFailure{"replace_not_allowed", true, "SecKeychainItemModifyAttributesAndData",
                    errSecInteractionNotAllowed},
        CallFailure{"replace_cancelled", true, "SecKeychainItemModifyAttributesAndData",
                    errSecUserCanceled},
        CallFailure{"add_refused", false, "SecKeychainAddGenericPassword", errSecAuthFailed},
        CallFailure{"add_duplicate_then_gone", false, "SecKeychainAddGenericPassword",
                    errSecDuplicateItem}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Keychain, RemoveFailsWhenTheDeleteIsRefused) {
  for (const OSStatus status :
       {errSecAuthFailed, errSecUserCanceled, errSecInteractionNotAllowed}) {
    apple_fake::reset();
    backend::put(ADA_JSON);
    apple_fake::fail("SecKeychainItemDelete", status);
    const auto forgotten = vault.forget(launcher::vault::Forget::OnSignOut);
    ASSERT_FALSE(forgotten.has_value()) << status;
    EXPECT_EQ(forgotten.error(), message::COULD_NOT_REMOVE_LOGIN) << status;
    EXPECT_EQ(file(), "signed-out") << status;
    EXPECT_EQ(backend::data(), ADA_JSON) << status;
  }
}

// Found, then gone before the delete (another writer removed it): removed all the same.
TEST_F(Keychain, RemoveOfAnItemThatVanishedBeforeTheDeleteSucceeds) {
  backend::put(ADA_JSON);
  apple_fake::fail("SecKeychainItemDelete", errSecItemNotFound);
  const auto forgotten = vault.forget(launcher::vault::Forget::ByPlayer);
  ASSERT_TRUE(forgotten.has_value()) << forgotten.error();
  EXPECT_EQ(file(), "off");
}

}  // namespace
