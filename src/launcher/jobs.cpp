// The event channel and work(). The channel is a mutex-guarded queue owned jointly by its two
// ends; each end marks itself gone when dropped, so a send after the receiver is gone does nothing
// and a poll after the sender is gone reports it once the queue is empty.
#include "jobs.hpp"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace launcher {

namespace detail {
struct ChannelState {
  std::mutex mutex;
  std::deque<Event> queue;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

namespace {
void drop_sender(const std::shared_ptr<detail::ChannelState>& state) {
  if (!state) return;
  std::lock_guard lock(state->mutex);
  state->sender_alive = false;
}

void drop_receiver(const std::shared_ptr<detail::ChannelState>& state) {
  if (!state) return;
  std::deque<Event> lost;
  {
    std::lock_guard lock(state->mutex);
    state->receiver_alive = false;
    lost.swap(state->queue);
  }
}
}  // namespace

bool is_final(const Event& event) {
  return std::holds_alternative<event::Failed>(event) ||
         std::holds_alternative<event::SignedOut>(event) ||
         std::holds_alternative<event::HandedOver>(event) || std::holds_alternative<Ready>(event);
}

Sender::Sender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
Sender::Sender(Sender&&) noexcept = default;
Sender& Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    drop_sender(state_);
    state_ = std::move(other.state_);
  }
  return *this;
}
Sender::~Sender() {
  drop_sender(state_);
}

bool Sender::send(Event event) {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (!state_->receiver_alive) return false;
  state_->queue.push_back(std::move(event));
  return true;
}

Receiver::Receiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
Receiver::Receiver(Receiver&&) noexcept = default;
Receiver& Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    drop_receiver(state_);
    state_ = std::move(other.state_);
  }
  return *this;
}
Receiver::~Receiver() {
  drop_receiver(state_);
}

std::expected<Event, Receiver::Empty> Receiver::try_receive() {
  if (!state_) return std::unexpected(Empty::SenderGone);
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) {
    return std::unexpected(state_->sender_alive ? Empty::Empty : Empty::SenderGone);
  }
  Event event = std::move(state_->queue.front());
  state_->queue.pop_front();
  return event;
}

std::pair<Sender, Receiver> channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {Sender(state), Receiver(state)};
}

Receiver work(Input input, JobBody body) {
  return work_then(std::move(input),
                   [body = std::move(body)](Input in, Sender& sender, FollowUp& /*none*/) {
                     return body(std::move(in), sender);
                   });
}

Receiver work_then(Input input, FollowedJobBody body) {
  auto [job_end, receiver] = channel();
  try {
    std::thread([body = std::move(body), input = std::move(input),
                 sender = std::move(job_end)]() mutable {
      FollowUp after;
      {
        // The sending end goes with the final event: the follow-up has nothing to tell.
        Sender ending = std::move(sender);
        auto result = body(std::move(input), ending, after);
        if (result) {
          ending.send(std::move(*result));
        } else {
          ending.send(event::Failed{result.error()});
        }
      }
      if (after) after();
    }).detach();
  } catch (const std::system_error& e) {
    // No job may run without its thread, and the window cannot go on without its jobs.
    std::fprintf(stderr, "launcher: the system refused a thread for a background job: %s\n",
                 e.what());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
  return std::move(receiver);
}

}  // namespace launcher
