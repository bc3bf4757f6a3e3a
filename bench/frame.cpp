// bench-frame: the window's cost when idle, against a bare loop. Each mode opens the 1000 x 600
// window with the same settings and runs for a number of seconds after ten warm-up frames:
//   bare loop      one full-window texture shown per frame, nothing else;
//   form, ready    the sign-in form (focus on a field, so the caret blinks) and the ready screen
//                  as the frame loop draws them, through a Scene (still parts kept in a layer);
//   form, direct   the sign-in form drawn whole every frame, for comparison;
//   minimised      the form's window hidden after the warm-up frames, as a window manager hides a
//                  minimised window: frames go on, drawing nothing (target <= 1% of one core).
// It reports frames per second, the process's CPU time as a share of one core (getrusage: every
// thread, the software rasteriser's too), the glyph uploads of the steady frames (target 0), and
// the ratios of the form's and the ready screen's CPU to the bare loop's (target <= 1.05).
//   bench-frame [SECONDS=10] [FONT_FOLDER] [SAMPLES=4] [ROUNDS=3]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "gfx/window.hpp"
#include "screen/art.hpp"
#include "screen/draw.hpp"
#include "screen/palette.hpp"
#include "timing.hpp"

namespace {

using bench::median;

using namespace launcher;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

enum class Mode { Bare, Form, Ready, FormDirect, Minimised };

struct Result {
  double fps = 0, cpu_share = 0, load_ms = 0;
  std::size_t warm_glyphs = 0, steady_uploads = 0;
  std::size_t still_draws = 0;  // in steady frames
};

std::optional<Result> run(Mode mode, double seconds, const std::string& folder, int samples) {
  gfx::WindowSettings settings;
  settings.title = "bench-frame";
  settings.samples = samples;
  auto window = gfx::Window::open(settings);
  if (!window) {
    std::fprintf(stderr, "no window: %s\n", window.error().c_str());
    return std::nullopt;
  }
  std::optional<screen::Art> art;
  screen::Scene scene;
  gfx::Layer bare;
  Result result;
  double start_wall = 0, start_cpu = 0;
  std::size_t steady_uploads = 0, steady_still_draws = 0;
  int frames = 0;
  window->run([&](gfx::Window& w) {
    gfx::Canvas& c = w.canvas();
    if (!w.shown()) {
      // What the launcher's frame does unseen: nothing to draw.
    } else if (mode == Mode::Bare) {
      if (!c.layer_current(bare)) {
        if (!c.begin_layer(bare)) return false;
        c.clear(screen::palette::NIGHT);
        c.end_layer();
      }
      c.show_layer(bare);
    } else {
      if (!art) {
        const auto t0 = std::chrono::steady_clock::now();
        art = screen::Art::load(w, folder);
        const int sizes[] = {16, 17, 18, 19, 21, 22, 26, 29, 32, 42};
        w.warm_default_font(sizes);
        result.load_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
      }
      screen::DrawInputs in;
      in.margin = gfx::fit(w.width(), w.height()).margin;
      if (mode == Mode::Ready) {
        in.ready = screen::ReadyLine{"pobbin", "0.1.6"};
      } else {
        in.username = "pobbin";
        in.password_len = 8;
        in.focus = screen::Control::Password;
      }
      if (mode == Mode::FormDirect) {
        screen::draw(c, *art, in, static_cast<float>(w.clock()));
      } else {
        scene.draw(c, *art, in, static_cast<float>(w.clock()));
      }
    }
    ++frames;
    // The first frames may still rasterise sizes that were not warmed; measure after them.
    if (frames == 10) {
      if (mode == Mode::Minimised) w.set_shown(false);
      start_wall = w.clock();
      start_cpu = cpu_seconds();
      steady_uploads = w.glyph_uploads();
      steady_still_draws = scene.still_draws();
    }
    if (frames > 10 && w.clock() - start_wall >= seconds) {
      const double wall = w.clock() - start_wall, cpu = cpu_seconds() - start_cpu;
      result.fps = (frames - 10) / wall;
      result.cpu_share = cpu / wall;
      result.warm_glyphs = steady_uploads;
      result.steady_uploads = w.glyph_uploads() - steady_uploads;
      result.still_draws = scene.still_draws() - steady_still_draws;
      return false;
    }
    return true;
  });
  if (frames <= 10) {
    std::fprintf(stderr, "the window has no layers here\n");
    return std::nullopt;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  const std::string folder = argc > 2 ? argv[2] : std::string(screen::FONT_FOLDER);
  const int samples = argc > 3 ? std::atoi(argv[3]) : 4;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;

  const struct {
    Mode mode;
    const char* name;
  } modes[] = {{Mode::Bare, "bare loop   "},
               {Mode::Form, "form        "},
               {Mode::Ready, "ready screen"},
               {Mode::FormDirect, "form, direct"},
               {Mode::Minimised, "minimised   "}};
  constexpr std::size_t MODES = std::size(modes);
  // The modes take turns, round after round, so that a change in the machine's load falls on
  // all of them alike; each line is the median of its rounds.
  std::vector<Result> results[MODES];
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < MODES; ++i) {
      const auto r = run(modes[i].mode, seconds, folder, samples);
      if (!r) return 1;
      results[i].push_back(*r);
    }
  }
  std::printf("%d rounds of %.0f s per mode, %d samples; medians\n", rounds, seconds, samples);
  double cpu[MODES] = {};
  for (std::size_t i = 0; i < MODES; ++i) {
    std::vector<double> fps, share, load;
    std::size_t uploads = 0, still = 0;
    for (const Result& r : results[i]) {
      fps.push_back(r.fps);
      share.push_back(r.cpu_share);
      load.push_back(r.load_ms);
      uploads += r.steady_uploads;
      still += r.still_draws;
    }
    cpu[i] = median(share);
    std::printf("%s  %5.1f frames/s  %6.1f%% of one core  %zu glyph uploads in steady frames",
                modes[i].name, median(fps), 100 * cpu[i], uploads);
    if (modes[i].mode == Mode::Form || modes[i].mode == Mode::Ready ||
        modes[i].mode == Mode::Minimised) {
      std::printf(", still parts drawn %zu times", still);
    }
    if (modes[i].mode != Mode::Bare) {
      std::printf("  (art load + warm-up %.0f ms, %zu glyphs)", median(load),
                  results[i].front().warm_glyphs);
    }
    std::printf("\n");
  }
  // Each round's own ratios: the modes of one round ran back to back, under the same load.
  for (const std::size_t i : {std::size_t{1}, std::size_t{2}}) {
    std::printf("rounds, %s / bare loop:", modes[i].name);
    for (int round = 0; round < rounds; ++round) {
      std::printf(" %.3f", results[i][static_cast<std::size_t>(round)].cpu_share /
                               results[0][static_cast<std::size_t>(round)].cpu_share);
    }
    std::printf("\n");
  }
  std::printf("ratio form / bare loop          %.3f  (target <= 1.05)\n", cpu[1] / cpu[0]);
  std::printf("ratio ready screen / bare loop  %.3f  (target <= 1.05)\n", cpu[2] / cpu[0]);
  std::printf("ratio form direct / bare loop   %.3f\n", cpu[3] / cpu[0]);
  std::printf("minimised                       %.2f%% of one core  (target <= 1%%)\n",
              100 * cpu[4]);
  return 0;
}
