// The launcher window: its state (WindowState), the frame logic as a plain function of that state
// and one frame's input, and window(), the frame loop that runs it inside the window facility.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gfx/canvas.hpp"
#include "gfx/input.hpp"
#include "gfx/window.hpp"
#include "jobs.hpp"
#include "messages.hpp"
#include "quillmere/session.hpp"
#include "screen/art.hpp"
#include "screen/draw.hpp"
#include "updates/feed.hpp"
#include "updates/handover.hpp"
#include "vault/vault.hpp"

namespace launcher {

struct WindowState {
  std::string argument;  // first command-line argument, empty when none
  std::string username;
  std::string password;
  std::string confirm;
  bool registering = false;  // the create-account form instead of the sign-in form
  bool remember = false;
  unsigned focus = 0;  // form control with keyboard focus: fields, primary, secondary, toggle
  Message label = label::SIGNING_IN;
  float fraction = 0;
  Message message{};  // empty means none
  std::optional<Ready> ready;
  std::optional<vault::Vault> vault;  // the window's own, read-only handle
  std::optional<Receiver> job;        // the one job reporting to the window
  screen::Art art;
  gfx::Vec2 mouse;  // pointer in design units
};

// Starts a background job; the frame logic takes it as a parameter so tests can see the Input.
using StartJob = std::function<Receiver(Input)>;

// What the frame logic reaches outside itself. The defaults are the launcher's own.
struct Effects {
  StartJob work = [](Input input) { return launcher::work(std::move(input)); };
  std::function<bool(const updates::Artifact&, const std::filesystem::path&)> intact =
      &updates::Artifact::intact;
  std::function<std::expected<void, Message>(const std::filesystem::path&,
                                             std::span<const std::string_view>,
                                             const quillmere::GameTicket&)>
      start = &updates::start;
};

// One frame as the window facility saw it.
struct Frame {
  gfx::FrameInput input;
  float width = 1000;  // window size, in the same units as the pointer
  float height = 600;
  std::chrono::steady_clock::time_point now;
};

// How the design space sits in the window: uniform scale, centred, spare room as margins.
struct Layout {
  float scale = 1;
  gfx::Vec2 margin;  // design units of spare room on each side, per axis
};
Layout fit(float width, float height);

// What the loop does after the frame logic ran.
enum class Next {
  Draw,   // draw this frame (and save the preview picture when the argument asks for one)
  Close,  // the launcher closes now; nothing more is drawn
};

// The splash ends at 2.1 seconds, or on a click or any key in the frame that sees it.
inline constexpr double SPLASH_SECONDS = 2.1;
bool splash_over(double t, const gfx::FrameInput& input);
// The splash runs only for the plain start and for its still picture.
bool shows_splash(std::string_view argument);

// Main-phase start-up after the art is loaded: resets the form, opens the vault on `root`, sets
// "Remember me", starts automatic sign-in, and reads the session from standard input (`stdin_fd`)
// for "--login-stdin" and "--resume" when it is not a terminal.
void begin_main(WindowState& state, const std::expected<std::filesystem::path, Message>& root,
                bool stdin_is_terminal, int stdin_fd, const Effects& effects);

// One frame of the main phase up to drawing: layout, Escape, job events, form or ready screen.
Next frame(WindowState& state, Frame& frame, const Effects& effects);

// Takes every waiting event of the running job into the state. False when the launcher must
// close (a newer launcher took over).
bool drain(WindowState& state);

// The picture a preview argument saves after its first frame, relative to the working directory.
std::optional<std::filesystem::path> preview_path(std::string_view argument);
inline constexpr std::string_view STUDIO_PREVIEW = "--preview-studio";
inline constexpr std::string_view STUDIO_PREVIEW_PATH = "target/ferrow.png";
inline constexpr float STUDIO_PREVIEW_SECONDS = 1.22f;

// The inputs of this frame's drawing, from the state (and the fixed values of the previews).
screen::DrawInputs draw_inputs(const WindowState& state, gfx::Vec2 margin);

// Pixel sizes at which the built-in font's glyphs are rasterised before the first form frame.
std::vector<int> warm_up_sizes(float display_scale);

// Number of characters of a UTF-8 text (the length the password boxes show).
std::size_t characters(std::string_view text);

// The frame loop in an open window: the splash, then the main phase until the launcher closes.
// Returns the process exit status (non-zero when a preview picture could not be written).
int window(gfx::Window& window, std::string argument);

}  // namespace launcher
