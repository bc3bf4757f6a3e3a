// bench-frame: the window's cost when idle. Opens the 1000 x 600 window, loads the art (fonts from
// a folder given on the command line, else the system's), then draws the sign-in form every frame
// for a number of seconds and reports frames per second, the process's CPU time as a share of one
// core (getrusage: every thread, the software rasteriser's too), and the glyph uploads of the
// steady frames (target 0).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "gfx/window.hpp"
#include "screen/art.hpp"
#include "screen/draw.hpp"

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace launcher;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  const std::string folder = argc > 2 ? argv[2] : std::string(screen::FONT_FOLDER);
  const int samples = argc > 3 ? std::atoi(argv[3]) : 4;

  gfx::WindowSettings settings;
  settings.title = "bench-frame";
  settings.samples = samples;
  auto window = gfx::Window::open(settings);
  if (!window) {
    std::fprintf(stderr, "no window: %s\n", window.error().c_str());
    return 1;
  }
  std::optional<screen::Art> art;
  double load_ms = 0, start_wall = 0, start_cpu = 0;
  std::size_t steady_uploads = 0;
  int frames = 0;
  window->run([&](gfx::Window& w) {
    if (!art) {
      const auto t0 = std::chrono::steady_clock::now();
      art = screen::Art::load(w, folder);
      const int sizes[] = {16, 17, 18, 19, 21, 22, 26, 29, 32, 42};
      w.warm_default_font(sizes);
      load_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    screen::DrawInputs in;
    in.username = "pobbin";
    in.password_len = 8;
    in.focus = launcher::screen::Control::Password;
    screen::draw(w.canvas(), *art, in, static_cast<float>(w.clock()));
    ++frames;
    // The first frames may still rasterise sizes that were not warmed; measure after them.
    if (frames == 10) {
      start_wall = w.clock();
      start_cpu = cpu_seconds();
      steady_uploads = w.glyph_uploads();
    }
    if (frames > 10 && w.clock() - start_wall >= seconds) {
      const double wall = w.clock() - start_wall, cpu = cpu_seconds() - start_cpu;
      std::printf("art load + warm-up   %.0f ms (%zu glyphs)\n", load_ms, steady_uploads);
      std::printf("steady frames        %d in %.1f s: %.1f per second\n", frames - 10, wall,
                  (frames - 10) / wall);
      std::printf("CPU                  %.2f s: %.1f%% of one core\n", cpu, 100 * cpu / wall);
      std::printf("glyph uploads        %zu in steady frames (target 0)\n",
                  w.glyph_uploads() - steady_uploads);
      return false;
    }
    return true;
  });
  return 0;
}
