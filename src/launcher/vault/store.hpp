// The narrow credential-store interface under the vault: one secret item addressed by service
// and account in the user's default store. One implementation file per backend beside this one
// (store_secret_service.cpp: Linux over libsecret; store_keychain.cpp: macOS over
// Security.framework), chosen by CMake.
//
// Every store tells "no such item" apart from all other failures: a locked store, a missing or
// silent daemon, a refused prompt are failures, never "no item". The launcher itself asks the
// user nothing: the Secret Service store raises no prompt, and the keychain store leaves a locked
// keychain to the system's own unlock prompt. None waits without bound for a daemon, and none
// logs or prints the data.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "messages.hpp"

namespace launcher::vault::native {

// The item's data bytes, or nothing when no such item exists; a failure gives
// message::SAVED_LOGIN_UNAVAILABLE.
std::expected<std::optional<std::string>, Message> read(std::string_view service,
                                                        std::string_view account);

// Replaces the data of the existing item, or creates the item when none exists, so that at most
// one item holds (service, account). A failure gives message::COULD_NOT_SAVE_LOGIN.
std::expected<void, Message> store(std::string_view service, std::string_view account,
                                   std::string_view data);

// Deletes the item. No such item is success; a failure gives message::COULD_NOT_REMOVE_LOGIN.
std::expected<void, Message> remove(std::string_view service, std::string_view account);

}  // namespace launcher::vault::native
