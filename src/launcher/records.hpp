// The records that cross modules: what a job is asked to do (Input), what it reports (Event), the
// release feed's records (Release, Artifact) and the result of a successful update (Ready). A leaf:
// it includes nothing of the launcher but the messages, so every module can use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "messages.hpp"
#include "quillmere/session.hpp"

namespace launcher {

// Whether a sign-in uses an existing account or creates a new one.
enum class Account { Existing, Create };

// What to do with the saved login after a successful sign-in or account creation.
enum class RememberChoice { Off, On, Unchanged };

namespace input {
struct SignIn {
  quillmere::Login login;
  Account account = Account::Existing;
  RememberChoice remember = RememberChoice::Unchanged;
};
struct Saved {};
struct LogOut {};
struct Resume {
  quillmere::GameTicket game_ticket;
};
}  // namespace input

using Input = std::variant<input::SignIn, input::Saved, input::LogOut, input::Resume>;

}  // namespace launcher

namespace launcher::updates {

// One file of a release, named by its SHA-256.
struct Artifact {
  std::string sha256;  // 64 hexadecimal digits, as the feed gives them
  std::uint64_t size = 0;
  bool operator==(const Artifact&) const = default;
};

// The game's content folder of a release: its manifest object, named by SHA-256, and the
// manifest's size in bytes. A feed without it is a release of the game executable alone.
struct Content {
  std::string manifest;  // 64 hexadecimal digits
  std::uint64_t size = 0;
  bool operator==(const Content&) const = default;
};

struct Release {
  std::string version;
  std::string platform;
  std::uint64_t revision = 0;
  std::uint64_t launcher_build = 0;
  Artifact game;
  Artifact launcher;
  // UTC seconds after which a freshly fetched copy is refused: a replayed old feed goes stale.
  // Optional in the feed; a launcher that does not know the key skips it.
  std::optional<std::uint64_t> expires{};
  std::optional<Content> content{};  // the optional "content" key
  bool operator==(const Release&) const = default;
};

}  // namespace launcher::updates

namespace launcher {

// The result of a successful update: enough to start the game.
struct Ready {
  quillmere::GameTicket game_ticket;
  std::string version;
  std::filesystem::path game_path;
  updates::Artifact game_artifact;
  std::chrono::steady_clock::time_point started;  // when the job that made it began
  // The release's content folder and what it holds, when the release has content: the game
  // starts there, with the folder's path in QUILLMERE_CONTENT.
  std::optional<std::filesystem::path> content_path;
  std::optional<updates::Content> content;
};

namespace event {
struct Progress {  // not final
  Message label;
  float fraction = 0;
  // Bytes of a content install done and in all (both 0 for other steps): the update screen shows
  // them with the rate and the time left.
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct Failed {  // final
  Message message;
};
struct Player {  // not final: the name to show while the job goes on
  std::string name;
};
struct Notice {  // not final: a problem to show; the job goes on
  Message message;
};
struct SignedOut {};   // final
struct HandedOver {};  // final: a newer launcher carries on; this one closes
}  // namespace event

using Event = std::variant<event::Progress, event::Failed, event::Player, event::Notice,
                           event::SignedOut, event::HandedOver, Ready>;

}  // namespace launcher
