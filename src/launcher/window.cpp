// The frame logic and the frame loop. Everything up to drawing is a plain function of the
// WindowState and one Frame, so that it runs in tests without a window; window() only feeds it
// frames from the window facility, draws, and saves the preview pictures.
#include "window.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <variant>

#include <unistd.h>

#include "forms.hpp"
#include "launch/game_report.hpp"
#include "quillmere/handoff.hpp"
#include "screen/studio.hpp"
#include "updates/handover.hpp"
#include "updates/root.hpp"

namespace launcher {

namespace {

constexpr std::string_view RESUME = "--resume";
constexpr std::string_view LOGIN_STDIN = "--login-stdin";
constexpr std::string_view PREVIEW = "--preview";
constexpr std::string_view PREVIEW_REGISTER = "--preview-register";
constexpr std::string_view PREVIEW_READY = "--preview-ready";
constexpr std::string_view PREVIEW_UPDATE = "--preview-update";

// Largest session record line read from standard input, line feed included.
constexpr std::size_t STDIN_LIMIT = 1024;

// A ready screen expires once this many whole seconds have passed since its job began (the
// reference service keeps a ticket for 900 seconds, so PLAY hands over one with time left).
constexpr long long READY_EXPIRY_SECONDS = 830;

constexpr std::array<std::string_view, 2> GAME_ARGUMENTS{"--multiplayer", "--ticket-stdin"};

// Arguments under which the launcher may change the saved login on its own.
bool owns_saved_login(std::string_view argument) {
  return argument.empty() || argument == RESUME;
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Ready-screen input; false when the launcher must close (the game started).
bool ready_input(WindowState& state, const Frame& frame, bool clicked, const Effects& effects) {
  const Ready& ready = *state.ready;

  if (clicked && screen::region::LOG_OUT.contains(state.mouse)) {
    state.username.clear();
    state.message = {};
    state.focus = screen::Control::Username;
    state.ready.reset();
    if (owns_saved_login(state.argument)) {
      state.label = label::LOGGING_OUT;
      state.fraction = 0;
      state.job.reset();
      state.job = effects.work(input::LogOut{});
    }
    return true;
  }

  const auto age = std::chrono::duration_cast<std::chrono::seconds>(frame.now - ready.started);
  if (age.count() >= READY_EXPIRY_SECONDS) {
    state.ready.reset();
    if (owns_saved_login(state.argument) && state.vault && state.vault->enabled()) {
      state.label = label::SIGNING_IN;
      state.fraction = 0;
      state.job.reset();
      state.job = effects.work(input::Saved{});
    } else {
      state.message = message::SESSION_EXPIRED_PLEASE_LOG_IN;
    }
    return true;
  }

  if ((clicked && screen::region::PLAY.contains(state.mouse)) ||
      frame.input.went_down(&gfx::InputEvent::enter)) {
    // Content that lost a file since the job checked it is mended by the next sign-in's job.
    const bool content_ok = !ready.content_path || !ready.content ||
                            effects.content_present(*ready.content_path, *ready.content);
    // The check and the start are one call, on one open file: a game file put in place of the
    // checked one meanwhile never runs ("Release verification failed." when it is not intact).
    if (content_ok) {
      auto started = effects.start_intact(ready.game_artifact, ready.game_path, GAME_ARGUMENTS,
                                          ready.game_ticket, ready.content_path);
      if (started) return false;
      state.message = started.error();
    } else {
      state.message = message::RELEASE_VERIFICATION_FAILED;
    }
    if (effects.game_start_failed) effects.game_start_failed(ready, state.message);
    state.ready.reset();
  }
  return true;
}

}  // namespace

bool splash_over(double t, const gfx::FrameInput& input) {
  return t >= SPLASH_SECONDS || input.went_down(&gfx::InputEvent::left_pressed) ||
         input.went_down(&gfx::InputEvent::any_key);
}

bool shows_splash(std::string_view argument) {
  return argument.empty() || argument == STUDIO_PREVIEW;
}

void begin_main(WindowState& state, const std::expected<std::filesystem::path, Message>& root,
                bool stdin_is_terminal, int stdin_fd, const Effects& effects) {
  state.ready.reset();
  state.username.clear();
  state.password.clear();
  state.confirm.clear();
  state.registering = state.argument == PREVIEW_REGISTER;
  state.focus = screen::Control::Username;
  state.message = {};
  state.label = label::SIGNING_IN;
  state.fraction = 0;

  state.vault.reset();
  if (root) state.vault.emplace(*root);

  if (state.argument.size() >= PREVIEW.size() && state.argument.starts_with(PREVIEW)) {
    state.remember = true;
  } else {
    state.remember = state.vault ? state.vault->checked() : false;
    if (state.argument.empty() && state.vault && state.vault->enabled()) {
      state.job = effects.work(input::Saved{});
    }
  }

  if (stdin_is_terminal) return;
  if (state.argument == LOGIN_STDIN) {
    if (auto login = quillmere::receive<quillmere::Login>(stdin_fd, STDIN_LIMIT)) {
      state.job.reset();
      state.job = effects.work(
          input::SignIn{std::move(*login), Account::Existing, RememberChoice::Unchanged});
    }
  } else if (state.argument == RESUME) {
    if (auto ticket = quillmere::receive<quillmere::GameTicket>(stdin_fd, STDIN_LIMIT)) {
      state.job.reset();
      state.job = effects.work(input::Resume{std::move(*ticket)});
    }
  }
}

bool drain(WindowState& state) {
  while (state.job) {
    auto next = state.job->try_receive();
    if (!next) return true;  // empty, or the job thread is gone without a final event
    bool finished = false;
    bool handed_over = false;
    std::visit(Overloaded{
                   [&](event::Progress& e) {
                     state.label = e.label;
                     state.fraction = e.fraction;
                     if (e.total == 0) {
                       state.transfer.clear();
                       state.rate.clear();
                     } else {
                       state.rate.add(e.done, std::chrono::steady_clock::now());
                       state.transfer =
                           transfer_text(e.done, e.total, state.rate.bytes_per_second());
                     }
                   },
                   [&](event::Failed& e) {
                     state.message = e.message;
                     finished = true;
                   },
                   [&](event::Player& e) {
                     state.username = std::move(e.name);
                     state.registering = false;
                   },
                   [&](event::Notice& e) { state.message = e.message; },
                   [&](event::SignedOut&) {
                     state.username.clear();
                     state.message = {};
                     finished = true;
                   },
                   [&](event::HandedOver&) { handed_over = true; },
                   [&](Ready& e) {
                     state.username = e.game_ticket.username;
                     state.registering = false;
                     state.ready = std::move(e);
                     finished = true;
                   },
               },
               *next);
    if (handed_over) return false;
    if (finished) {
      state.job.reset();
      state.focus = starting_field(state);
    }
  }
  return true;
}

AfterFrame frame(WindowState& state, Frame& frame, const Effects& effects) {
  const gfx::Layout layout = gfx::fit(frame.width, frame.height);
  const auto design = [&](float x, float y) {
    return gfx::Vec2{x / layout.scale - layout.margin.x, y / layout.scale - layout.margin.y};
  };
  gfx::FrameInput& input = frame.input;

  if (!state.job && !state.ready) {
    // The form takes the frame's events one by one, as they came: two Tabs move the focus twice,
    // and what was typed before an Enter is in the field when it submits.
    bool discarded = false;
    for (gfx::InputEvent& event : input.events) {
      const bool account_form_shown = state.registering && !state.job;
      if (event.escape && !account_form_shown) {
        state.job.reset();
        return AfterFrame::Close;
      }
      // After a submit a job runs: the rest is discarded, as all input while a job runs.
      if (discarded || state.job) continue;
      state.mouse = design(event.pointer_x, event.pointer_y);
      discarded = handle_form(state, event, event.left_pressed, effects.work);
    }
    input.discard();
    state.mouse = design(input.pointer_x, input.pointer_y);
    return AfterFrame::Draw;
  }

  state.mouse = design(input.pointer_x, input.pointer_y);
  if (input.went_down(&gfx::InputEvent::escape)) {
    state.job.reset();
    return AfterFrame::Close;
  }
  if (state.job) {
    if (!drain(state)) return AfterFrame::Close;
  } else {
    const gfx::InputEvent click = input.first_click();
    const gfx::Vec2 pointer = state.mouse;
    state.mouse = design(click.pointer_x, click.pointer_y);
    const bool clicked = click.left_pressed;
    const bool closes = !ready_input(state, frame, clicked, effects);
    state.mouse = pointer;
    if (closes) return AfterFrame::Close;
  }
  input.discard();
  return AfterFrame::Draw;
}

std::optional<std::filesystem::path> preview_path(std::string_view argument) {
  if (argument == PREVIEW) return "target/launcher.png";
  if (argument == PREVIEW_REGISTER) return "target/register.png";
  if (argument == PREVIEW_READY) return "target/ready.png";
  if (argument == PREVIEW_UPDATE) return "target/updating.png";
  return std::nullopt;
}

screen::DrawInputs draw_inputs(const WindowState& state, gfx::Vec2 margin) {
  screen::DrawInputs inputs;
  inputs.build = state.build;
  inputs.focus = state.focus;
  inputs.username = state.username;
  inputs.password_len = characters(state.password);
  inputs.registering = state.registering;
  inputs.confirm_len = characters(state.confirm);
  inputs.remember = state.remember;
  inputs.margin = margin;
  inputs.mouse = state.mouse;
  inputs.message = state.message;
  if (state.argument == PREVIEW_UPDATE) {
    inputs.progress = screen::Progress{label::DOWNLOADING_GAME, 0.64f};
  } else if (state.job) {
    inputs.progress = screen::Progress{state.label, state.fraction, state.transfer};
  }
  if (state.argument == PREVIEW_READY) {
    inputs.ready = screen::ReadyLine{"pobbin", "0.1.6"};
  } else if (state.ready) {
    inputs.ready = screen::ReadyLine{state.ready->game_ticket.username, state.ready->version};
  }
  return inputs;
}

std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

namespace {
// Saves the finished frame, making its folder when it is missing; a picture that cannot be
// written is the preview's failure.
int save_preview(gfx::Window& window, const std::filesystem::path& path) {
  std::error_code ignored;  // a folder that cannot be made fails the save below, which says so
  std::filesystem::create_directories(path.parent_path(), ignored);
  auto saved = window.save_png(path);
  if (saved) return 0;
  std::fprintf(stderr, "launcher: could not write %s: %s\n", path.c_str(), saved.error().c_str());
  return 1;
}
}  // namespace

Effects launcher_effects(std::uint64_t running_build, updates::ContentCheck check) {
  Effects effects;
  effects.work = [running_build, check](Input input) {
    return work(std::move(input), running_build, check);
  };
  effects.game_start_failed = [running_build](const Ready& ready, Message failure) {
    launch::report_game_start(running_build, ready.game_ticket, failure);
  };
  return effects;
}

int window(gfx::Window& window, std::string argument, std::uint64_t build,
           const std::function<void()>& first_frame_shown, updates::ContentCheck check) {
  WindowState state;
  state.argument = std::move(argument);
  state.build = build;
  const Effects effects = launcher_effects(build, check);
  bool splash = shows_splash(state.argument);
  bool main_phase = false;
  std::vector<int> warm_sizes;  // of the built-in font, still to be warmed
  const double t0 = window.clock();
  int status = 0;
  int calls = 0;
  window.set_minimum_size(MINIMUM_WIDTH, MINIMUM_HEIGHT);
  screen::Scene scene;  // the still parts of the main phase's frames, kept between frames

  window.run([&](gfx::Window& w) {
    // The second call comes right after the first frame was presented.
    if (calls < 2) {
      ++calls;
      if (calls == 2 && first_frame_shown) first_frame_shown();
    }
    if (splash) {
      const double t = w.clock() - t0;
      if (!splash_over(t, w.input())) {
        const bool still = state.argument == STUDIO_PREVIEW;
        if (!still && !w.shown()) return true;  // the splash's clock runs on unseen
        screen::studio(w.canvas(), w.width(), w.height(),
                       still ? STUDIO_PREVIEW_SECONDS : static_cast<float>(t));
        if (!still) return true;
        status = save_preview(w, STUDIO_PREVIEW_PATH);
        return false;
      }
      // The click or key that ended the splash does nothing more.
      w.input().discard();
      splash = false;
    }
    if (!main_phase) {
      main_phase = true;
      state.art = screen::Art::load(w);
      begin_main(state, updates::root(), isatty(STDIN_FILENO) != 0, STDIN_FILENO, effects);
      warm_sizes = screen::warm_up_sizes(w.display_scale());
    } else if (!warm_sizes.empty()) {
      // The built-in font's glyph cache is warmed once the main phase's first frame is on the
      // screen, one size per frame: that frame rasterises only the glyphs it shows and comes that
      // much sooner, and no later frame waits for more than one size.
      const int size = warm_sizes.back();
      warm_sizes.pop_back();
      w.warm_default_font(std::span(&size, 1));
    }

    Frame current{w.input(), w.width(), w.height(), std::chrono::steady_clock::now()};
    const bool ready_before = state.ready.has_value();
    if (frame(state, current, effects) == AfterFrame::Close) return false;
    // The ready screen acted (PLAY may have blocked while the game file was hashed): what the
    // player typed meanwhile came after the action and must not reach the form.
    if (ready_before && !state.ready) w.drop_queued_input();
    const auto preview = preview_path(state.argument);
    if (!preview && !w.shown()) return true;  // nobody would see the frame
    scene.draw(w.canvas(), state.art, draw_inputs(state, gfx::fit(w.width(), w.height()).margin),
               static_cast<float>(w.clock()));
    if (preview) {
      status = save_preview(w, *preview);
      return false;
    }
    return true;
  });
  return status;
}

}  // namespace launcher
