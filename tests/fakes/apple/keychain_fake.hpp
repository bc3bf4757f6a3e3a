// A scripted stand-in for the user's keychain behind the Security and Core Foundation calls the
// macOS code makes, for running that code where there is no keychain. A test sets the keychain's
// items and the answers it wants, runs the code, and reads back each call with its arguments.
// One keychain per process; every call is safe from several threads.
#pragma once

#include <MacTypes.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace apple_fake {

// One call into the fake, its name and its arguments as text ("default" for the user domain's
// default keychain, "null" for a null pointer, texts as given).
struct Call {
  std::string name;
  std::vector<std::string> arguments;
  bool operator==(const Call&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Call& call) {
    out << call.name << "(";
    for (std::size_t i = 0; i < call.arguments.size(); ++i) {
      out << (i ? ", " : "") << '"' << call.arguments[i] << '"';
    }
    return out << ")";
  }
};

// What the system's unlock prompt yields when a call needs a locked keychain's content.
enum class Unlock {
  Unlocks,        // the player types the password: the call goes on as if it had been unlocked
  Cancelled,      // the player closes the prompt: errSecUserCanceled
  WrongPassword,  // errSecAuthFailed
  NotAllowed,     // no prompt can be shown (no user session): errSecInteractionNotAllowed
};

// An empty, unlocked keychain with no scripted answers; forgets the recorded calls. References
// handed out before stay valid until released.
void reset();

// Puts an item in place, as another program would (no call is recorded).
void put_item(std::string_view service, std::string_view account, std::string_view data);
// The data of the item, or nothing when there is none (no call is recorded).
std::optional<std::string> item_data(std::string_view service, std::string_view account);
// How many items carry the service and account.
int item_count(std::string_view service, std::string_view account);

// Locks the keychain; the next call that needs its content asks the player, who answers so.
void lock(Unlock answer);
// How many times the player was asked to unlock.
int unlock_prompts();

// Every later call of `call` (a Security function's name) answers `status` and does nothing else.
void fail(std::string_view call, OSStatus status);
// Just before the next SecKeychainAddGenericPassword, another program adds the item with `data`.
void add_before_next_add(std::string_view data);

// The calls made since the last reset, in order; CFRelease and SecKeychainItemFreeContent
// included.
std::vector<Call> calls();
// The names of those calls only.
std::vector<std::string> call_names();
// References and data buffers handed out and not yet given back.
int outstanding();

}  // namespace apple_fake
