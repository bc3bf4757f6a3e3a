// The saved login: one credential-store item holding the Login, and the remember-me file in the
// install root that says whether to tick "Remember me" and whether to sign in by itself.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "messages.hpp"
#include "quillmere/session.hpp"

namespace launcher::vault {

// Identity of the saved-login item in the credential store.
inline constexpr std::string_view SERVICE = "com.ferrow.quillmere.launcher";
inline constexpr std::string_view ACCOUNT = "Quillmere";

// Why the saved login is forgotten: the player unticked "Remember me", or the player signed out
// (or the service refused the saved login), which keeps "Remember me" as it was.
enum class Forget { ByPlayer, OnSignOut };

class Vault {
 public:
  // Touches neither store; cannot fail.
  explicit Vault(const std::filesystem::path& root);

  // "Remember me" ticked: false only when the remember-me file holds exactly "off".
  bool checked() const;
  // Sign in by itself: true only when the file holds exactly "on".
  bool enabled() const;
  // The saved login when automatic sign-in is on and an item exists; none otherwise.
  std::expected<std::optional<quillmere::Login>, Message> load() const;
  // Stores the login and turns automatic sign-in on (rolling the item back if the file fails).
  std::expected<void, Message> save(const quillmere::Login& login) const;
  // Deletes the item and turns automatic sign-in off: "off" for Forget::ByPlayer, else
  // "signed-out" unless the file already said "off".
  std::expected<void, Message> forget(Forget why) const;

  const std::string& service() const { return service_; }
  const std::filesystem::path& remember_path() const { return remember_path_; }

 private:
  std::string service_;
  std::filesystem::path remember_path_;
};

}  // namespace launcher::vault
