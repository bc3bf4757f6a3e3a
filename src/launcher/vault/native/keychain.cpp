// The credential store on macOS: one generic-password item in the user's default keychain (the
// keychain of the user preference domain), addressed by service and account. Implements read,
// store and remove. Lacks: unlocking (a locked keychain is a failure, never "no item").
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vault/native/store.hpp"

// The SecKeychain calls are deprecated in favour of SecItem, which cannot name the user
// domain's default keychain; they are still supported, and they are the calls this store uses.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace launcher::vault::native {

namespace {

// The keychain's "item not found" status: the one answer that means "no such item".
constexpr OSStatus ITEM_NOT_FOUND = -25300;
static_assert(ITEM_NOT_FOUND == errSecItemNotFound);

struct Release {
  void operator()(CFTypeRef object) const { CFRelease(object); }
};
// Owns one Core Foundation reference (SecKeychainRef, SecKeychainItemRef).
template <class Ref>
using Owned = std::unique_ptr<std::remove_pointer_t<Ref>, Release>;

// Frees data that SecKeychainFindGenericPassword handed out.
struct FreeContent {
  void operator()(void* data) const { SecKeychainItemFreeContent(nullptr, data); }
};

bool fits(std::string_view bytes) {
  return bytes.size() <= std::numeric_limits<UInt32>::max();
}

// The user's default keychain, when it opens and is unlocked. A locked keychain would answer
// a search with an unlock dialog; this store never raises one, so it fails instead.
Owned<SecKeychainRef> default_keychain() {
  SecKeychainRef keychain = nullptr;
  if (SecKeychainCopyDomainDefault(kSecPreferencesDomainUser, &keychain) != errSecSuccess) {
    return nullptr;
  }
  Owned<SecKeychainRef> owned(keychain);
  SecKeychainStatus status = 0;
  if (!owned || SecKeychainGetStatus(owned.get(), &status) != errSecSuccess ||
      (status & kSecUnlockStateStatus) == 0) {
    return nullptr;
  }
  return owned;
}

// The item, and its data when `data` is given. Returns the keychain's status.
OSStatus find(SecKeychainRef keychain, std::string_view service, std::string_view account,
              Owned<SecKeychainItemRef>& item, std::string* data) {
  UInt32 length = 0;
  void* bytes = nullptr;
  SecKeychainItemRef found = nullptr;
  const OSStatus status =
      SecKeychainFindGenericPassword(keychain, static_cast<UInt32>(service.size()), service.data(),
                                     static_cast<UInt32>(account.size()), account.data(),
                                     data ? &length : nullptr, data ? &bytes : nullptr, &found);
  item.reset(found);
  const std::unique_ptr<void, FreeContent> content(bytes);
  if (status == errSecSuccess && data) {
    data->assign(static_cast<const char*>(bytes), bytes ? length : 0);
  }
  return status;
}

}  // namespace

std::expected<std::optional<std::string>, Message> read(std::string_view service,
                                                        std::string_view account) {
  if (!fits(service) || !fits(account)) return std::unexpected(message::SAVED_LOGIN_UNAVAILABLE);
  const auto keychain = default_keychain();
  if (!keychain) return std::unexpected(message::SAVED_LOGIN_UNAVAILABLE);
  Owned<SecKeychainItemRef> item;
  std::string data;
  const OSStatus status = find(keychain.get(), service, account, item, &data);
  if (status == ITEM_NOT_FOUND) return std::nullopt;
  if (status != errSecSuccess) return std::unexpected(message::SAVED_LOGIN_UNAVAILABLE);
  return std::optional<std::string>(std::move(data));
}

std::expected<void, Message> store(std::string_view service, std::string_view account,
                                   std::string_view data) {
  if (!fits(service) || !fits(account) || !fits(data)) {
    return std::unexpected(message::COULD_NOT_SAVE_LOGIN);
  }
  const auto keychain = default_keychain();
  if (!keychain) return std::unexpected(message::COULD_NOT_SAVE_LOGIN);
  Owned<SecKeychainItemRef> item;
  const OSStatus found = find(keychain.get(), service, account, item, nullptr);
  if (found == errSecSuccess && item) {
    // Replace the data of the one item; its attributes stay as they are.
    if (SecKeychainItemModifyAttributesAndData(
            item.get(), nullptr, static_cast<UInt32>(data.size()), data.data()) != errSecSuccess) {
      return std::unexpected(message::COULD_NOT_SAVE_LOGIN);
    }
    return {};
  }
  if (found != ITEM_NOT_FOUND) return std::unexpected(message::COULD_NOT_SAVE_LOGIN);
  if (SecKeychainAddGenericPassword(keychain.get(), static_cast<UInt32>(service.size()),
                                    service.data(), static_cast<UInt32>(account.size()),
                                    account.data(), static_cast<UInt32>(data.size()), data.data(),
                                    nullptr) != errSecSuccess) {
    return std::unexpected(message::COULD_NOT_SAVE_LOGIN);
  }
  return {};
}

std::expected<void, Message> remove(std::string_view service, std::string_view account) {
  if (!fits(service) || !fits(account)) return std::unexpected(message::COULD_NOT_REMOVE_LOGIN);
  const auto keychain = default_keychain();
  if (!keychain) return std::unexpected(message::COULD_NOT_REMOVE_LOGIN);
  Owned<SecKeychainItemRef> item;
  const OSStatus found = find(keychain.get(), service, account, item, nullptr);
  if (found == ITEM_NOT_FOUND) return {};
  if (found != errSecSuccess || !item || SecKeychainItemDelete(item.get()) != errSecSuccess) {
    return std::unexpected(message::COULD_NOT_REMOVE_LOGIN);
  }
  return {};
}

}  // namespace launcher::vault::native

#pragma GCC diagnostic pop
