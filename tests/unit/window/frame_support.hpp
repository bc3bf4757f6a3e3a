// Shared fixtures of the frame-logic tests: a job starter that records each Input and keeps the
// sending end of a real channel, so a test can play the job's part; and frame builders.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gfx/input.hpp"
#include "jobs.hpp"
#include "screen/controls.hpp"
#include "window.hpp"

namespace launcher::testing {

struct Jobs {
  std::vector<Input> started;
  std::vector<Sender> senders;

  StartJob starter() {
    return [this](Input input) {
      started.push_back(std::move(input));
      auto [sender, receiver] = channel();
      senders.push_back(std::move(sender));
      return std::move(receiver);
    };
  }
  Sender& last() { return senders.back(); }
};

struct StartCall {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  quillmere::GameTicket ticket;
};

// Effects with every outside call recorded; `intact_result` and `start_result` steer them. The
// game start checks first and starts only an intact file, as the launcher's own does.
struct Outside {
  Jobs jobs;
  bool intact_result = true;
  std::expected<void, Message> start_result{};
  std::vector<std::pair<updates::Artifact, std::filesystem::path>> intact_calls;
  std::vector<StartCall> start_calls;

  Effects effects() {
    Effects e;
    e.work = jobs.starter();
    e.start_intact = [this](const updates::Artifact& artifact, const std::filesystem::path& program,
                            std::span<const std::string_view> arguments,
                            const quillmere::GameTicket& ticket,
                            const std::optional<std::filesystem::path>& /*content*/)
        -> std::expected<void, Message> {
      intact_calls.emplace_back(artifact, program);
      if (!intact_result) return std::unexpected(message::RELEASE_VERIFICATION_FAILED);
      start_calls.push_back({program, {arguments.begin(), arguments.end()}, ticket});
      return start_result;
    };
    return e;
  }
};

// A frame whose input is these events, in this order (none: a frame with no input).
inline Frame keys(std::vector<gfx::InputEvent> events = {},
                  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
  gfx::FrameInput input;
  for (gfx::InputEvent& event : events) {
    event.any_key = event.any_key || event.enter || event.space || event.tab || event.backspace ||
                    event.escape || !event.typed.empty();
  }
  input.events = std::move(events);
  return Frame{std::move(input), 1000, 600, now};
}

inline gfx::InputEvent typed(std::u32string text) {
  gfx::InputEvent event;
  event.typed = std::move(text);
  return event;
}

inline gfx::InputEvent key(bool gfx::InputEvent::*which, bool shift = false) {
  gfx::InputEvent event;
  event.*which = true;
  event.shift_held = shift;
  return event;
}

inline Frame typing(std::u32string text) {
  return keys({typed(std::move(text))});
}

inline Frame press(bool gfx::InputEvent::*which, bool shift = false) {
  return keys({key(which, shift)});
}

// A click at a point of the design space in a 1000 x 600 window (where units coincide).
inline Frame click(float x, float y) {
  gfx::InputEvent event;
  event.pointer_x = x;
  event.pointer_y = y;
  event.left_pressed = true;
  Frame f = keys({event});
  f.input.pointer_x = x;
  f.input.pointer_y = y;
  return f;
}

// A click `dx`, `dy` into a place of the screens' layout (see screen/controls.hpp); with none, on
// its far corner (edges belong to it).
inline Frame click_in(const gfx::Rect& r, float dx, float dy) {
  return click(r.x + dx, r.y + dy);
}
inline Frame click_in(const gfx::Rect& r) {
  return click_in(r, r.w, r.h);
}

inline Ready sample_ready(
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now()) {
  return Ready{quillmere::GameTicket{"pobbin", std::string(64, 'a')},
               "0.1.6",
               "/install/game-file",
               updates::Artifact{std::string(64, 'b'), 1234},
               started,
               std::nullopt,
               std::nullopt};
}

}  // namespace launcher::testing
