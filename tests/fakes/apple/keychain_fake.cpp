// The fake's keychain and its Security and Core Foundation calls. Misuse that would crash or
// corrupt memory on a Mac (releasing NULL or a reference twice, using a released reference,
// freeing data the keychain never handed out) stops the test process with a message.
#include "keychain_fake.hpp"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace apple_fake {
namespace {

// What the references stand for. They reach the code under test as SecKeychainRef and
// SecKeychainItemRef, whose own structures only the real framework knows, so that the fake
// builds against the real SDK as well as against our declarations.
struct OpenedKeychain {
  // No call reads this value: an opened keychain is known by its address alone, which is kept in
  // the set of live references.
  int unused = 0;
};
// Holds the names of the item, not a pointer into the item vector, because adding or erasing items
// moves the vector's elements. Each use looks the item up again, so a reference can outlive its
// item and be answered with a status.
struct ItemRef {
  std::string service;
  std::string account;
};

// Not among the codes the launcher names: the answer for a reference to a deleted item.
constexpr OSStatus INVALID_ITEM_REF = -25304;

// Service and account together are the key: each place that adds an item first checks that the
// pair is absent, so lookups can stop at the first match.
struct Item {
  std::string service;
  std::string account;
  std::string data;
};

// The one state behind both the test controls and the Security calls. The mutex is not recursive:
// the outer functions take it once, and the helpers that receive a Keychain& expect it to be held
// already.
struct Keychain {
  std::mutex mutex;
  std::vector<Item> items;
  bool locked = false;
  Unlock answer = Unlock::Unlocks;
  int prompts = 0;
  // Status to answer by call name, kept until reset(). The transparent comparison lets enter()
  // search with a plain C string.
  std::map<std::string, OSStatus, std::less<>> failures;
  // Data of an item that appears just before the next add, as if another program had won the race.
  // It is used up by one add.
  std::optional<std::string> added_by_another;
  std::vector<Call> calls;
  // Live references and buffers, by address. An entry goes in when something is handed out and
  // leaves when it is released, so membership tells a valid pointer from a stale one without
  // reading through it.
  std::set<const void*> keychains;
  std::set<const void*> item_refs;
  std::set<const void*> buffers;
};

Keychain& keychain() {
  static Keychain instance;
  return instance;
}

// Being noreturn, it lets describe() and item_ref() end in a call to it without returning a value.
[[noreturn]] void misuse(const char* what) {
  std::fprintf(stderr, "keychain fake: %s\n", what);
  std::abort();
}

// Copies by length, so bytes after an embedded zero are kept and the input needs no terminator.
std::string text(UInt32 length, const char* bytes) {
  if (bytes == nullptr) return "null";
  return std::string(bytes, length);
}

// Gives the word that stands for the keychain in the recorded arguments. It runs while those
// arguments are being built, so a stale reference stops the process before the call is recorded.
std::string describe(const Keychain& state, CFTypeRef keychain_ref) {
  if (keychain_ref == nullptr) return "null";
  if (state.keychains.contains(keychain_ref)) return "default";
  misuse("a keychain reference that was released or never handed out");
}

// The pointer goes into the item vector: it holds only until the next insertion or erasure, and
// only while the mutex is held.
Item* find_item(Keychain& state, std::string_view service, std::string_view account) {
  for (Item& item : state.items) {
    if (item.service == service && item.account == account) return &item;
  }
  return nullptr;
}

// Records the call; a scripted failure for it is returned as its answer.
std::optional<OSStatus> enter(Keychain& state, const char* name, std::vector<std::string> args) {
  state.calls.push_back({name, std::move(args)});
  const auto failure = state.failures.find(name);
  if (failure != state.failures.end()) return failure->second;
  return std::nullopt;
}

// The keychain's content is needed: a locked keychain asks the player first. Success or the
// status that the answer gives.
OSStatus unlocked(Keychain& state) {
  // Only the answer Unlocks clears the lock. After lock(Unlock::Cancelled), two finds raise two
  // prompts and both return errSecUserCanceled; after lock(Unlock::Unlocks), two finds raise one
  // prompt and both go on.
  if (!state.locked) return errSecSuccess;
  ++state.prompts;
  switch (state.answer) {
    case Unlock::Unlocks:
      state.locked = false;
      return errSecSuccess;
    case Unlock::Cancelled:
      return errSecUserCanceled;
    case Unlock::WrongPassword:
      return errSecAuthFailed;
    case Unlock::NotAllowed:
      return errSecInteractionNotAllowed;
  }
  return errSecInteractionNotAllowed;
}

// The set is checked before the cast, so a released reference is never read. The result is valid
// until CFRelease deletes it, which the held mutex prevents during a call.
const ItemRef& item_ref(Keychain& state, SecKeychainItemRef ref) {
  if (ref == nullptr || !state.item_refs.contains(ref)) {
    misuse("an item reference that was released or never handed out");
  }
  return *reinterpret_cast<const ItemRef*>(ref);
}

// Allocates a new reference each time, even for the same item, so each one needs its own
// CFRelease.
SecKeychainItemRef hand_out_item(Keychain& state, const Item& item) {
  auto* ref = reinterpret_cast<SecKeychainItemRef>(new ItemRef{item.service, item.account});
  state.item_refs.insert(ref);
  return ref;
}

}  // namespace

// The sets of live references and buffers are left alone: what an earlier step still holds can be
// released afterwards without counting as misuse, and outstanding() keeps counting it.
void reset() {
  Keychain& state = keychain();
  const std::lock_guard lock(state.mutex);
  state.items.clear();
  state.locked = false;
  state.answer = Unlock::Unlocks;
  state.prompts = 0;
  state.failures.clear();
  state.added_by_another.reset();
  state.calls.clear();
}

// Writes past the lock and the call record: no prompt is raised and no scripted failure applies.
// An existing pair has its data replaced rather than gaining a second item.
void put_item(std::string_view service, std::string_view account, std::string_view data) {
  Keychain& state = keychain();
  const std::lock_guard lock(state.mutex);
  if (Item* item = find_item(state, service, account)) {
    item->data = data;
    return;
  }
  state.items.push_back({std::string(service), std::string(account), std::string(data)});
}

std::optional<std::string> item_data(std::string_view service, std::string_view account) {
  Keychain& state = keychain();
  const std::lock_guard lock(state.mutex);
  const Item* item = find_item(state, service, account);
  if (!item) return std::nullopt;
  return item->data;
}

int item_count(std::string_view service, std::string_view account) {
  Keychain& state = keychain();
  const std::lock_guard lock(state.mutex);
  int count = 0;
  for (const Item& item : state.items) {
    if (item.service == service && item.account == account) ++count;
  }
  return count;
}

// The answer stays in force for each prompt until another lock() or reset() changes it.
void lock(Unlock answer) {
  Keychain& state = keychain();
  const std::lock_guard guard(state.mutex);
  state.locked = true;
  state.answer = answer;
}

int unlock_prompts() {
  Keychain& state = keychain();
  const std::lock_guard lock(state.mutex);
  return state.prompts;
}

// The name must match the string that the call passes to enter(). CFRelease and
// SecKeychainItemFreeContent do not go through enter(), so a status set for them has no effect.
void fail(std::string_view call, OSStatus status) {
  Keychain& state = keychain();
  const std::lock_guard lock(state.mutex);
  state.failures.insert_or_assign(std::string(call), status);
}

void add_before_next_add(std::string_view data) {
  Keychain& state = keychain();
  const std::lock_guard lock(state.mutex);
  state.added_by_another = std::string(data);
}

std::vector<Call> calls() {
  Keychain& state = keychain();
  const std::lock_guard lock(state.mutex);
  return state.calls;
}

std::vector<std::string> call_names() {
  std::vector<std::string> names;
  // calls() takes the mutex itself and returns a copy, so this function must not hold the mutex
  // when it calls it.
  for (const Call& call : calls()) names.push_back(call.name);
  return names;
}

int outstanding() {
  Keychain& state = keychain();
  const std::lock_guard lock(state.mutex);
  // For example, one opened keychain plus one find that asked for both data and item gives 1 + 1 +
  // 1 = 3; two CFRelease calls and one SecKeychainItemFreeContent bring it back to 0.
  return static_cast<int>(state.keychains.size() + state.item_refs.size() + state.buffers.size());
}

}  // namespace apple_fake

// ---- the calls ---------------------------------------------------------------------------------

using apple_fake::keychain;

extern "C" {

void CFRelease(CFTypeRef object) {
  auto& state = keychain();
  const std::lock_guard lock(state.mutex);
  state.calls.push_back({"CFRelease", {}});
  if (object == nullptr) apple_fake::misuse("CFRelease(NULL)");
  // The set that held the address tells which type to delete. The entry is erased before the
  // delete because a later allocation may get the same address, and a second release must find
  // nothing.
  if (state.keychains.erase(object) == 1) {
    delete static_cast<const apple_fake::OpenedKeychain*>(object);
    return;
  }
  if (state.item_refs.erase(object) == 1) {
    delete static_cast<const apple_fake::ItemRef*>(object);
    return;
  }
  apple_fake::misuse("CFRelease of a reference that was released or never handed out");
}

OSStatus SecKeychainCopyDomainDefault(SecPreferencesDomain domain, SecKeychainRef* keychain_ref) {
  auto& state = keychain();
  const std::lock_guard lock(state.mutex);
  // The lock state plays no part in this call: a locked keychain can be opened without a prompt.
  if (const auto failure = apple_fake::enter(state, "SecKeychainCopyDomainDefault",
                                             {std::to_string(static_cast<int>(domain))})) {
    return *failure;
  }
  if (keychain_ref == nullptr) apple_fake::misuse("SecKeychainCopyDomainDefault without a result");
  if (domain != kSecPreferencesDomainUser) return errSecNoSuchKeychain;
  auto* opened = reinterpret_cast<SecKeychainRef>(new apple_fake::OpenedKeychain{});
  state.keychains.insert(opened);
  *keychain_ref = opened;
  return errSecSuccess;
}

OSStatus SecKeychainFindGenericPassword(CFTypeRef keychain_or_array, UInt32 service_length,
                                        const char* service, UInt32 account_length,
                                        const char* account, UInt32* data_length, void** data,
                                        SecKeychainItemRef* item_ref) {
  auto& state = keychain();
  const std::lock_guard lock(state.mutex);
  // Asking for either output counts as wanting data in the record; the check below then insists on
  // both or neither.
  const bool wants_data = data_length != nullptr || data != nullptr;
  if (const auto failure = apple_fake::enter(
          state, "SecKeychainFindGenericPassword",
          {apple_fake::describe(state, keychain_or_array),
           apple_fake::text(service_length, service), apple_fake::text(account_length, account),
           wants_data ? "data" : "no data"})) {
    return *failure;
  }
  if ((data_length == nullptr) != (data == nullptr)) {
    apple_fake::misuse("SecKeychainFindGenericPassword with a length but no data, or the reverse");
  }
  // Comes after the scripted failure, so a call made to fail raises no prompt.
  if (const OSStatus status = apple_fake::unlocked(state); status != errSecSuccess) return status;
  const apple_fake::Item* item =
      apple_fake::find_item(state, {service, service_length}, {account, account_length});
  if (item == nullptr) return errSecItemNotFound;
  if (wants_data) {
    // malloc(0) may return null, so empty data gets one byte: the caller still receives a real
    // buffer to free, with length 0. The buffer has no terminator; three bytes of data give
    // exactly three bytes.
    void* copy = std::malloc(item->data.empty() ? 1 : item->data.size());
    if (copy == nullptr) apple_fake::misuse("out of memory");
    std::memcpy(copy, item->data.data(), item->data.size());
    state.buffers.insert(copy);
    *data = copy;
    *data_length = static_cast<UInt32>(item->data.size());
  }
  if (item_ref != nullptr) *item_ref = apple_fake::hand_out_item(state, *item);
  return errSecSuccess;
}

OSStatus SecKeychainAddGenericPassword(SecKeychainRef keychain_ref, UInt32 service_length,
                                       const char* service, UInt32 account_length,
                                       const char* account, UInt32 data_length, const void* data,
                                       SecKeychainItemRef* item_ref) {
  auto& state = keychain();
  const std::lock_guard lock(state.mutex);
  const std::string bytes = apple_fake::text(data_length, static_cast<const char*>(data));
  if (const auto failure = apple_fake::enter(
          state, "SecKeychainAddGenericPassword",
          {apple_fake::describe(state, keychain_ref), apple_fake::text(service_length, service),
           apple_fake::text(account_length, account), bytes})) {
    return *failure;
  }
  const std::string_view service_name(service, service_length);
  const std::string_view account_name(account, account_length);
  // Reached only when no scripted failure answered, so a failed add leaves the waiting item for
  // the next one. It goes in before the lock is checked, and the duplicate check below then
  // answers errSecDuplicateItem. If the pair already exists, the waiting data is dropped.
  if (state.added_by_another && !apple_fake::find_item(state, service_name, account_name)) {
    state.items.push_back(
        {std::string(service_name), std::string(account_name), std::move(*state.added_by_another)});
  }
  state.added_by_another.reset();
  if (const OSStatus status = apple_fake::unlocked(state); status != errSecSuccess) return status;
  if (apple_fake::find_item(state, service_name, account_name)) return errSecDuplicateItem;
  state.items.push_back({std::string(service_name), std::string(account_name), bytes});
  // The new item is the last element, as nothing has been added since the push above.
  if (item_ref != nullptr) *item_ref = apple_fake::hand_out_item(state, state.items.back());
  return errSecSuccess;
}

OSStatus SecKeychainItemModifyAttributesAndData(SecKeychainItemRef item_ref,
                                                const SecKeychainAttributeList* attributes,
                                                UInt32 length, const void* data) {
  auto& state = keychain();
  const std::lock_guard lock(state.mutex);
  const apple_fake::ItemRef& ref = apple_fake::item_ref(state, item_ref);
  const std::string bytes = apple_fake::text(length, static_cast<const char*>(data));
  if (const auto failure = apple_fake::enter(
          state, "SecKeychainItemModifyAttributesAndData",
          {ref.service, ref.account, attributes ? "attributes" : "null", bytes})) {
    return *failure;
  }
  if (const OSStatus status = apple_fake::unlocked(state); status != errSecSuccess) return status;
  // The lookup is by name, so a reference to a deleted item works again if the same service and
  // account have been added since.
  apple_fake::Item* item = apple_fake::find_item(state, ref.service, ref.account);
  if (item == nullptr) return apple_fake::INVALID_ITEM_REF;
  // Null data leaves the stored data as it was, while a non-null pointer with length 0 empties it.
  // Attributes are only noted in the call record.
  if (data != nullptr) item->data = bytes;
  return errSecSuccess;
}

OSStatus SecKeychainItemDelete(SecKeychainItemRef item_ref) {
  auto& state = keychain();
  const std::lock_guard lock(state.mutex);
  const apple_fake::ItemRef& ref = apple_fake::item_ref(state, item_ref);
  if (const auto failure =
          apple_fake::enter(state, "SecKeychainItemDelete", {ref.service, ref.account})) {
    return *failure;
  }
  if (const OSStatus status = apple_fake::unlocked(state); status != errSecSuccess) return status;
  for (auto at = state.items.begin(); at != state.items.end(); ++at) {
    if (at->service == ref.service && at->account == ref.account) {
      // Erasing invalidates the iterator, so the loop must end here. The caller's reference stays
      // live and still needs its CFRelease.
      state.items.erase(at);
      return errSecSuccess;
    }
  }
  return apple_fake::INVALID_ITEM_REF;
}

OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList* attributes, void* data) {
  auto& state = keychain();
  const std::lock_guard lock(state.mutex);
  state.calls.push_back({"SecKeychainItemFreeContent", {attributes ? "attributes" : "null"}});
  // Null data is accepted and frees nothing. Otherwise the address must leave the set before
  // free(), so that freeing it twice is caught here and not in the allocator.
  if (data != nullptr) {
    if (state.buffers.erase(data) != 1) {
      apple_fake::misuse("SecKeychainItemFreeContent of data the keychain never handed out");
    }
    std::free(data);
  }
  return errSecSuccess;
}

}  // extern "C"
