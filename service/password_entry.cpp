#include "password_entry.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>

namespace service {
namespace {

// The terminal's settings before echo was turned off, for the signal handler to put back.
termios saved_settings{};

void restore_and_end(int signal_number) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Echo off for as long as it lives, also when Ctrl+C or a hang-up ends the program meanwhile.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &saved_settings) != 0) return;
    termios quiet = saved_settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the Enter still moves to the next line
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      ::signal(signal_number, restore_and_end);
    }
    // TCSANOW, not TCSAFLUSH: what is typed ahead of the prompt is the password, not noise.
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      ::signal(signal_number, SIG_DFL);
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
};

// One line typed after `prompt`, without its line end; nothing at the end of the input.
std::expected<std::string, std::string> typed_line(const std::string& prompt) {
  // Echo goes off before the question shows, so nothing typed after it is ever shown.
  const EchoOff quiet;
  std::cerr << prompt << std::flush;
  std::string line;
  for (char c = 0;;) {
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return std::unexpected(std::string("cannot read the terminal: ") + std::strerror(errno));
    if (got == 0) return std::unexpected(std::string("no password typed"));
    if (c == '\n') break;
    line.push_back(c);
  }
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

}  // namespace

std::expected<std::string, std::string> read_new_password(std::string_view player) {
  if (::isatty(STDIN_FILENO) == 1) {
    auto first = typed_line("New password for " + std::string(player) + ": ");
    if (!first) return first;
    auto again = typed_line("The same password again: ");
    if (!again) return again;
    if (*first != *again) return std::unexpected(std::string("the two passwords differ"));
    return first;
  }
  std::string password(std::istreambuf_iterator<char>(std::cin), {});
  if (password.ends_with('\n')) password.pop_back();
  if (password.ends_with('\r')) password.pop_back();
  return password;
}

}  // namespace service
