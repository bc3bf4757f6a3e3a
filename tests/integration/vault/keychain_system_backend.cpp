// The table's backend on a Mac: the user's real default keychain, for CI runners whose login
// keychain is theirs to write (QUILLMERE_VAULT_SYSTEM_KEYCHAIN=1, set by CTest). Its own view of
// the saved-login item goes through the Security calls directly, not through the vault. No
// failure is staged: locking the runner's keychain would leave it locked for the next job.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "backend.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vault_test::backend {
namespace {

constexpr std::string_view SERVICE = "com.ferrow.quillmere.launcher";
constexpr std::string_view ACCOUNT = "Quillmere";

struct Release {
  void operator()(CFTypeRef object) const { CFRelease(object); }
};
template <class Ref>
using Owned = std::unique_ptr<std::remove_pointer_t<Ref>, Release>;

Owned<SecKeychainRef> default_keychain() {
  SecKeychainRef keychain = nullptr;
  if (SecKeychainCopyDomainDefault(kSecPreferencesDomainUser, &keychain) != errSecSuccess) {
    return nullptr;
  }
  return Owned<SecKeychainRef>(keychain);
}

// The item and, when `data` is given, its data; the keychain's status.
OSStatus find(Owned<SecKeychainItemRef>& item, std::string* data) {
  const auto keychain = default_keychain();
  if (!keychain) return errSecNoSuchKeychain;
  UInt32 length = 0;
  void* bytes = nullptr;
  SecKeychainItemRef found = nullptr;
  const OSStatus status = SecKeychainFindGenericPassword(
      keychain.get(), static_cast<UInt32>(SERVICE.size()), SERVICE.data(),
      static_cast<UInt32>(ACCOUNT.size()), ACCOUNT.data(), data ? &length : nullptr,
      data ? &bytes : nullptr, &found);
  item.reset(found);
  if (status == errSecSuccess && data) data->assign(static_cast<const char*>(bytes), length);
  if (bytes) SecKeychainItemFreeContent(nullptr, bytes);
  return status;
}

}  // namespace

bool ready() {
  return ::getenv("QUILLMERE_VAULT_SYSTEM_KEYCHAIN") != nullptr;
}

void clear() {
  Owned<SecKeychainItemRef> item;
  // The keychain holds at most one item per service and account in one keychain; the loop also
  // clears one left in a second keychain of the search list.
  for (int i = 0; i < 8 && find(item, nullptr) == errSecSuccess && item; ++i) {
    if (SecKeychainItemDelete(item.get()) != errSecSuccess) break;
  }
}

bool put(std::string_view data) {
  Owned<SecKeychainItemRef> item;
  if (find(item, nullptr) == errSecSuccess && item) {
    return SecKeychainItemModifyAttributesAndData(
               item.get(), nullptr, static_cast<UInt32>(data.size()), data.data()) == errSecSuccess;
  }
  const auto keychain = default_keychain();
  return keychain && SecKeychainAddGenericPassword(
                         keychain.get(), static_cast<UInt32>(SERVICE.size()), SERVICE.data(),
                         static_cast<UInt32>(ACCOUNT.size()), ACCOUNT.data(),
                         static_cast<UInt32>(data.size()), data.data(), nullptr) == errSecSuccess;
}

std::optional<std::string> data() {
  Owned<SecKeychainItemRef> item;
  std::string bytes;
  if (find(item, &bytes) != errSecSuccess) return std::nullopt;
  return bytes;
}

int count() {
  // A keychain refuses a second item with the same service and account (errSecDuplicateItem).
  Owned<SecKeychainItemRef> item;
  const OSStatus status = find(item, nullptr);
  if (status == errSecItemNotFound) return 0;
  return status == errSecSuccess ? 1 : -1;
}

std::optional<bool> asked() {
  return std::nullopt;
}

bool settled() {
  return true;
}

std::vector<Fault> faults() {
  return {};
}

}  // namespace vault_test::backend

#pragma GCC diagnostic pop
