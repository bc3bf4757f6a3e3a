// The window's state (WindowState) and what the frame logic reaches outside itself (Effects):
// shared by the frame loop and the form handler.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "gfx/canvas.hpp"
#include "jobs.hpp"
#include "launch/job.hpp"
#include "messages.hpp"
#include "quillmere/session.hpp"
#include "records.hpp"
#include "screen/art.hpp"
#include "screen/controls.hpp"
#include "transfer_rate.hpp"
#include "updates/artifact.hpp"
#include "updates/content.hpp"
#include "updates/handover.hpp"
#include "vault/vault.hpp"

namespace launcher {

struct WindowState {
  std::string argument;     // first command-line argument, empty when none
  std::uint64_t build = 0;  // this launcher's build number, shown in the footer
  std::string username;
  std::string password;
  std::string confirm;
  bool registering = false;  // the create-account form instead of the sign-in form
  bool remember = false;
  screen::Control focus = screen::Control::Username;  // the form control with keyboard focus
  Message label = label::SIGNING_IN;
  float fraction = 0;
  // Beside the bar while content downloads: bytes, rate and time left; empty otherwise.
  std::string transfer;
  TransferRate rate;
  Message message{};  // empty means none
  std::optional<Ready> ready;
  std::optional<vault::Vault> vault;  // the window's own, read-only handle
  std::optional<Receiver> job;        // the one job reporting to the window
  screen::Art art;
  gfx::Vec2 mouse;  // pointer in design units
};

// Starts a background job; the frame logic takes it as a parameter so tests can see the Input.
using StartJob = std::function<Receiver(Input)>;

// What the frame logic reaches outside itself. launcher_effects() gives the launcher's own.
struct Effects {
  StartJob work;
  // Checks the game file and starts the very file it checked (PLAY).
  std::function<std::expected<void, Message>(
      const updates::Artifact&, const std::filesystem::path&, std::span<const std::string_view>,
      const quillmere::GameTicket&, const std::optional<std::filesystem::path>&)>
      start_intact = &updates::start_intact;
  // Every content file present with its size: the quick check before the game starts.
  std::function<bool(const std::filesystem::path&, const updates::Content&)> content_present =
      &updates::content_present;
  // Told when PLAY could not start the game, with the message shown (a failure report).
  std::function<void(const Ready&, Message)> game_start_failed;
};

// The launcher's own effects: jobs run the launch job for a launcher of build `running_build`.
// Their content is checked as `check` says.
Effects launcher_effects(std::uint64_t running_build,
                         updates::ContentCheck check = updates::ContentCheck::Quick);

}  // namespace launcher
