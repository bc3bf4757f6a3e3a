// Every text the player can read in a failure, notice or progress line: one constant each.
// Nothing composes messages at run time; code passes these constants around by value.
#pragma once

#include <string_view>

namespace launcher {

// A player-facing text; always one of the constants below (or empty for "none").
using Message = std::string_view;

namespace message {
// Update and launch.
inline constexpr Message RELEASE_VERIFICATION_FAILED = "Release verification failed.";
inline constexpr Message CHECK_PERMISSIONS = "Check permissions and free space.";
inline constexpr Message CANNOT_REACH_UPDATE_SERVICE = "Cannot reach the update service.";
inline constexpr Message SESSION_EXPIRED_SIGN_IN_AGAIN = "Session expired. Sign in again.";
inline constexpr Message RELEASE_UNAVAILABLE = "Release unavailable. Try again.";
inline constexpr Message DOWNLOAD_INTERRUPTED = "Download interrupted. Try again.";
inline constexpr Message COULD_NOT_START_UPDATE = "Could not start the update.";
inline constexpr Message COULD_NOT_TRANSFER_SESSION = "Could not transfer the session.";

// Sign-in service.
inline constexpr Message CANNOT_REACH_SIGN_IN_SERVICE = "Cannot reach the sign-in service.";
inline constexpr Message CHECK_USERNAME_AND_PASSWORD = "Check your username and password.";
inline constexpr Message CHECK_NAME_CASE_PASSWORD = "Check your name, case and password.";
inline constexpr Message USERNAME_TAKEN = "Username taken. Choose another or log in.";
inline constexpr Message TOO_MANY_ATTEMPTS = "Too many attempts. Wait a minute.";
inline constexpr Message SIGN_IN_SERVICE_UNAVAILABLE = "Sign-in service unavailable.";

// Saved login.
inline constexpr Message SAVED_LOGIN_UNAVAILABLE = "Saved login unavailable. Please sign in.";
inline constexpr Message SAVED_LOGIN_EXPIRED = "Saved login expired. Please sign in.";
inline constexpr Message COULD_NOT_SAVE_LOGIN = "Could not save login on this device.";
inline constexpr Message COULD_NOT_REMOVE_LOGIN = "Could not remove the saved login.";

// Window and forms.
inline constexpr Message SESSION_EXPIRED_PLEASE_LOG_IN = "Session expired. Please log in.";
inline constexpr Message ENTER_PLAYER_NAME = "Enter your player name.";
inline constexpr Message ENTER_GAME_PASSWORD = "Enter your game password.";
inline constexpr Message USE_EIGHT_CHARACTERS = "Use at least 8 characters for your password.";
inline constexpr Message PASSWORDS_DO_NOT_MATCH = "Passwords do not match.";
}  // namespace message

// The stable key of an update or game-start failure message, as a failure report names it; empty
// for the messages of sign-in, the saved login and the forms, which no report carries.
constexpr std::string_view message_key(Message text) {
  struct Keyed {
    Message text;
    std::string_view key;
  };
  constexpr Keyed KEYS[] = {
      {message::RELEASE_VERIFICATION_FAILED, "release_verification_failed"},
      {message::CHECK_PERMISSIONS, "check_permissions"},
      {message::CANNOT_REACH_UPDATE_SERVICE, "cannot_reach_update_service"},
      {message::SESSION_EXPIRED_SIGN_IN_AGAIN, "session_expired"},
      {message::RELEASE_UNAVAILABLE, "release_unavailable"},
      {message::DOWNLOAD_INTERRUPTED, "download_interrupted"},
      {message::COULD_NOT_START_UPDATE, "could_not_start_update"},
      {message::COULD_NOT_TRANSFER_SESSION, "could_not_transfer_session"},
  };
  for (const auto& keyed : KEYS) {
    if (keyed.text == text) return keyed.key;
  }
  return {};
}

// Progress labels: a job announces each step with one of these at fraction 0.
namespace label {
inline constexpr Message SIGNING_IN = "Signing in";
inline constexpr Message CREATING_ACCOUNT = "Creating account";
inline constexpr Message LOGGING_OUT = "Logging out";
inline constexpr Message CHECKING_FOR_UPDATES = "Checking for updates";
inline constexpr Message UPDATING_LAUNCHER = "Updating launcher";
inline constexpr Message RESTARTING_LAUNCHER = "Restarting launcher";
inline constexpr Message VERIFYING_GAME_FILES = "Verifying game files";
inline constexpr Message DOWNLOADING_GAME = "Downloading game";
}  // namespace label

}  // namespace launcher
