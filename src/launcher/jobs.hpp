// Background jobs: the event channel and work(), which runs a job body on its own thread and hands
// back the receiving end of its channel. The records a job takes and sends are in records.hpp.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <utility>

#include "messages.hpp"
#include "records.hpp"

namespace launcher {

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
using JobBody = std::function<std::expected<Event, Message>(Input input, Sender& sender)>;

// Starts `body` on a new detached thread with `input` and returns the receiving end at once.
// The thread sends the body's final event, or Failed with its message, as its last event.
// A thread the system refuses stops the launcher at once with a message on standard error.
Receiver work(Input input, JobBody body);

// Work a job leaves for after its final event is out (a failure report to send): it runs on the
// job's own thread while the window goes on, and nothing waits for it at exit.
using FollowUp = std::function<void()>;
using FollowedJobBody =
    std::function<std::expected<Event, Message>(Input input, Sender& sender, FollowUp& after)>;
// As work(), then runs what the body left in `after`, if anything.
Receiver work_then(Input input, FollowedJobBody body);

}  // namespace launcher
