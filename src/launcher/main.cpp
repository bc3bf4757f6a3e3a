// The launcher's entry point: the first argument ("--help" and "--version" answer on standard
// output and end there), the install root cleared of dead writers' temporary files, the hand-over
// to an installed newer build when started without one, then the one window and its frame loop on
// the main thread, which marks this build proven once it has drawn its first frame.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "build_number.hpp"
#include "command_line.hpp"
#include "gfx/window.hpp"
#include "quillmere/icon.hpp"
#include "updates/handover.hpp"
#include "updates/root.hpp"
#include "updates/trial.hpp"
#include "window.hpp"

int main(int argc, char** argv) {
  // Only the first argument counts; it is compared byte for byte later on.
  std::string argument = argc > 1 && argv[1] != nullptr ? argv[1] : "";
  // "--repair" is a normal start whose job reads and hashes every chunk of the installed content
  // and mends what fails, instead of checking only that every file is there with its size. It
  // stays with this build: handing over would lose the request.
  const bool repair = argument == launcher::REPAIR;
  if (repair) argument.clear();

  if (const auto text = launcher::help_or_version(argument, launcher::LAUNCHER_BUILD)) {
    std::fputs(text->c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  // Before anything writes to the install root: what dead writers left there would otherwise
  // stay for ever, and one named with our own process id would block our own writes.
  if (const auto install_root = launcher::updates::root()) {
    launcher::updates::remove_stale_temporaries(*install_root);
  }

  if (argument.empty() && !repair && launcher::updates::delegate(launcher::LAUNCHER_BUILD)) {
    return 0;
  }

  launcher::gfx::WindowSettings settings;
  settings.title = "Ferrow  |  Quillmere";
  settings.width = 1000;
  settings.height = 600;
  settings.high_dpi = true;
  settings.samples = 4;
  settings.fullscreen = false;
  settings.resizable = true;
  settings.icon = quillmere::window_icon();

  int status = 1;
  {
    auto window = launcher::gfx::Window::open(settings);
    if (!window) {
      std::fprintf(stderr, "launcher: cannot open the window: %s\n", window.error().c_str());
      return 1;
    }
    status = launcher::window(
        *window, std::move(argument), launcher::LAUNCHER_BUILD,
        &launcher::updates::prove_running_build,
        repair ? launcher::updates::ContentCheck::Full : launcher::updates::ContentCheck::Quick);
  }  // the window closes here
  // A job may still be running on its own thread (an abandoned sign-in or download). The process
  // ends without waiting for it and without running exit-time cleanup (library destructors and
  // atexit handlers) underneath it, which could pull OpenSSL or libcurl away mid-request.
  std::fflush(nullptr);
  std::_Exit(status);
}
