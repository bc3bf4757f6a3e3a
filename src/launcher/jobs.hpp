// Background jobs: what a job is asked to do (Input), what it reports (Event), the result of a
// successful update (Ready), and work(), which runs a job on its own thread and hands back the
// receiving end of its event channel.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "messages.hpp"
#include "quillmere/session.hpp"
#include "updates/feed.hpp"

namespace launcher {

// What to do with the saved login after a successful sign-in or account creation.
enum class RememberChoice { Off, On, Unchanged };

namespace input {
struct SignIn {
  quillmere::Login login;
  bool register_ = false;  // create an account instead of signing in
  RememberChoice remember = RememberChoice::Unchanged;
};
struct Saved {};
struct LogOut {};
struct Resume {
  quillmere::GameTicket game_ticket;
};
}  // namespace input

using Input = std::variant<input::SignIn, input::Saved, input::LogOut, input::Resume>;

// The result of a successful update: enough to start the game.
struct Ready {
  quillmere::GameTicket game_ticket;
  std::string version;
  std::filesystem::path game_path;
  updates::Artifact game_artifact;
  std::chrono::steady_clock::time_point started;  // when the job that made it began
};

namespace event {
struct Progress {  // not final
  Message label;
  float fraction = 0;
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

// True for the events after which a job sends nothing more.
bool is_final(const Event& event);

namespace detail {
struct ChannelState;
}

// Sending end of a job's event channel. Sending never blocks; once the receiving end is gone,
// a send does nothing and returns false.
class Sender {
 public:
  bool send(Event event);
  explicit Sender(std::shared_ptr<detail::ChannelState> state);
  Sender(Sender&&) noexcept;
  Sender& operator=(Sender&&) noexcept;
  ~Sender();

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

// Receiving end. Never blocks. Dropping it abandons the job: the job runs on, its events are lost.
class Receiver {
 public:
  enum class Empty { Empty, SenderGone };
  std::expected<Event, Empty> try_receive();
  explicit Receiver(std::shared_ptr<detail::ChannelState> state);
  Receiver(Receiver&&) noexcept;
  Receiver& operator=(Receiver&&) noexcept;
  ~Receiver();

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

// A new unbounded first-in-first-out channel of events.
std::pair<Sender, Receiver> channel();

// A job body: sends non-final events while it works, returns the final event or a failure.
using JobBody = std::expected<Event, Message> (*)(Input input, Sender& sender);

// Starts `body` on a new detached thread with `input` and returns the receiving end at once.
// The thread sends the body's final event, or Failed with its message, as its last event.
// A thread the system refuses stops the launcher at once with a message on standard error.
Receiver work(Input input, JobBody body);
// The launcher's own job: updates::run.
Receiver work(Input input);

}  // namespace launcher
