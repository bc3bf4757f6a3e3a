// The credential store on macOS: one generic-password item in the user's default keychain (the
// keychain of the user preference domain), addressed by service and account. Implements read,
// store and remove. A locked keychain is left to the system, which asks the player to unlock it;
// a cancelled, refused or impossible unlock is a failure, never "no item".
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quillmere/owned.hpp"
#include "vault/store.hpp"

// The SecKeychain calls are deprecated in favour of SecItem, which cannot name the user
// domain's default keychain; they are still supported, and they are the calls this store uses.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace launcher::vault::native {

namespace {

// The keychain's "item not found" status: the one answer that means "no such item".
constexpr OSStatus ITEM_NOT_FOUND = -25300;
static_assert(ITEM_NOT_FOUND == errSecItemNotFound);

// Owns one Core Foundation reference (SecKeychainRef, SecKeychainItemRef).
template <class Ref>
using Owned = quillmere::Owned<std::remove_pointer_t<Ref>, &CFRelease>;

// Frees data that SecKeychainFindGenericPassword handed out.
void free_content(void* data) {
  SecKeychainItemFreeContent(nullptr, data);
}

bool fits(std::string_view bytes) {
  return bytes.size() <= std::numeric_limits<UInt32>::max();
}

// The user's default keychain, or none when it cannot be opened. Its lock state is not asked
// here: the calls on its items unlock it through the system's own prompt when it is locked.
Owned<SecKeychainRef> default_keychain() {
  SecKeychainRef keychain = nullptr;
  if (SecKeychainCopyDomainDefault(kSecPreferencesDomainUser, &keychain) != errSecSuccess) {
    return nullptr;
  }
  return Owned<SecKeychainRef>(keychain);
}

// Replaces the data of the one item; its attributes stay as they are.
OSStatus replace_data(SecKeychainItemRef item, std::string_view data) {
  return SecKeychainItemModifyAttributesAndData(item, nullptr, static_cast<UInt32>(data.size()),
                                                data.data());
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
  const quillmere::Owned<void, &free_content> content(bytes);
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
  OSStatus found = find(keychain.get(), service, account, item, nullptr);
  if (found == ITEM_NOT_FOUND) {
    const OSStatus added = SecKeychainAddGenericPassword(
        keychain.get(), static_cast<UInt32>(service.size()), service.data(),
        static_cast<UInt32>(account.size()), account.data(), static_cast<UInt32>(data.size()),
        data.data(), nullptr);
    if (added == errSecSuccess) return {};
    // Another writer (an abandoned job saving at the same time) created the item since the
    // search: replace its data, so that one item remains and it holds this login.
    if (added != errSecDuplicateItem) return std::unexpected(message::COULD_NOT_SAVE_LOGIN);
    found = find(keychain.get(), service, account, item, nullptr);
  }
  if (found != errSecSuccess || !item || replace_data(item.get(), data) != errSecSuccess) {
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
  if (found != errSecSuccess || !item) return std::unexpected(message::COULD_NOT_REMOVE_LOGIN);
  // Gone since the search (another writer removed it) is as good as removed.
  const OSStatus deleted = SecKeychainItemDelete(item.get());
  if (deleted != errSecSuccess && deleted != ITEM_NOT_FOUND) {
    return std::unexpected(message::COULD_NOT_REMOVE_LOGIN);
  }
  return {};
}

}  // namespace launcher::vault::native

#pragma GCC diagnostic pop
