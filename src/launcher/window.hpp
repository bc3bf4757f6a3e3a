// The launcher window: the frame logic as a plain function of the WindowState (window_state.hpp)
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
#include "messages.hpp"
#include "screen/draw.hpp"
#include "window_state.hpp"

namespace launcher {

// One frame as the window facility saw it.
struct Frame {
  gfx::FrameInput input;
  float width = 1000;  // window size, in the same units as the pointer
  float height = 600;
  std::chrono::steady_clock::time_point now;
};

// What the loop does after the frame logic ran.
enum class AfterFrame {
  Draw,   // draw this frame (and save the preview picture when the argument asks for one)
  Close,  // the launcher closes now; nothing more is drawn
};

// The smallest window the player can make: at its layout scale of 0.6 the smallest text (13
// design units) still gets 8 pixels and keeps its word spaces.
inline constexpr int MINIMUM_WIDTH = 600;
inline constexpr int MINIMUM_HEIGHT = 360;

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
AfterFrame frame(WindowState& state, Frame& frame, const Effects& effects);

// Takes every waiting event of the running job into the state. False when the launcher must
// close (a newer launcher took over).
bool drain(WindowState& state);

// The picture a preview argument saves after its first frame, relative to the working directory.
std::optional<std::filesystem::path> preview_path(std::string_view argument);
inline constexpr std::string_view STUDIO_PREVIEW = "--preview-studio";
inline constexpr std::string_view REPAIR = "--repair";
inline constexpr std::string_view STUDIO_PREVIEW_PATH = "target/ferrow.png";
inline constexpr float STUDIO_PREVIEW_SECONDS = 1.22f;

// The inputs of this frame's drawing, from the state (and the fixed values of the previews).
screen::DrawInputs draw_inputs(const WindowState& state, gfx::Vec2 margin);

// Number of characters of a UTF-8 text (the length the password boxes show).
std::size_t characters(std::string_view text);

// The frame loop in an open window of the launcher of build `build`: the splash, then the main
// phase until the launcher closes.
// Returns the process exit status (non-zero when a preview picture could not be written).
// `first_frame_shown`, when given, runs once, as soon as the first frame has been presented.
int window(gfx::Window& window, std::string argument, std::uint64_t build,
           const std::function<void()>& first_frame_shown = {},
           updates::ContentCheck check = updates::ContentCheck::Quick);

}  // namespace launcher
