// Starting other programs with posix_spawn. Implements: delegate (a newer installed launcher that
// is not this very file and not a failed build, no argument, everything inherited) and start (a
// program with the ticket line on a new stdin pipe).
//
// Invariants of every child we start:
// - descriptors 0, 1 and 2 are the only ones it inherits: everything we open is close-on-exec, and
//   the spawn also closes every descriptor from 3 up, so that descriptors a library opened without
//   close-on-exec (sockets, the job channel, other pipes) never reach the game;
// - it starts with the default SIGPIPE action and no blocked signals, whatever the calling thread
//   had, so the game sees an ordinary process environment;
// - it stays in our process group and session, with our environment and working directory;
// - nobody waits for it: it outlives the launcher, which ends soon after starting it.
#include "updates/handover.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "constants.hpp"
#include "quillmere/file_descriptor.hpp"
#include "quillmere/handoff.hpp"
#include "updates/artifact.hpp"
#include "updates/feed.hpp"
#include "updates/root.hpp"
#include "updates/system.hpp"
#include "updates/trial.hpp"

extern char** environ;

namespace launcher::updates {
namespace {

// Moves a descriptor above the standard three, keeping close-on-exec. A launcher started with a
// closed stdin gets descriptor 0 back for a new pipe, and "dup2(0, 0)" keeps the close-on-exec flag
// on spawn implementations that do not special-case it; with a closed stdout the write end would
// stand in for the child's output.
bool lift_above_standard(quillmere::FileDescriptor& fd) {
  if (fd.get() > STDERR_FILENO) return true;
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (lifted < 0) return false;
  fd = quillmere::FileDescriptor(lifted);
  return true;
}

class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

// What a spawn runs: `path`, with argv[0] = `name`; `checked`, when not -1, is the descriptor of
// the checked file that `path` leads to (see native::checked_program), kept open up to the exec.
struct Program {
  std::filesystem::path path;
  std::filesystem::path name;
  int checked = -1;
  // A game's content folder: its working directory, and the value of CONTENT_VARIABLE.
  std::optional<std::filesystem::path> content = std::nullopt;
};

// Starts `program` with argv[0] = its name and then `arguments`. With `input` >= 0 that
// descriptor becomes the child's standard input; otherwise the child inherits ours. True when the
// program runs (glibc and Apple both report a failed exec as the spawn's own error).
bool spawn(const Program& program, std::span<const std::string_view> arguments, int input) {
  SpawnActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return false;
  // Our environment, with the content folder's variable set (replacing one we inherited).
  std::vector<std::string> variables;
  if (program.content) {
    const std::string prefix = std::string(CONTENT_VARIABLE) + "=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with(prefix)) variables.emplace_back(*entry);
    }
    variables.push_back(prefix + program.content->string());
    if (::posix_spawn_file_actions_addchdir_np(actions.get(), program.content->c_str()) != 0) {
      return false;
    }
  }
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);

  if (input >= 0 && ::posix_spawn_file_actions_adddup2(actions.get(), input, STDIN_FILENO) != 0) {
    return false;
  }
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (!native::close_the_rest(actions.get(), flags, program.checked)) return false;

  sigset_t none;
  sigemptyset(&none);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  if (::posix_spawnattr_setsigmask(attributes.get(), &none) != 0 ||
      ::posix_spawnattr_setsigdefault(attributes.get(), &pipe_signal) != 0 ||
      ::posix_spawnattr_setflags(attributes.get(), flags) != 0) {
    return false;
  }

  // posix_spawn takes mutable C strings; these copies live until it returns.
  std::vector<std::string> texts;
  texts.reserve(arguments.size() + 1);
  texts.emplace_back(program.name.string());
  for (const std::string_view argument : arguments) texts.emplace_back(argument);
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  return ::posix_spawn(&child, program.path.c_str(), actions.get(), attributes.get(), argv.data(),
                       program.content ? environment.data() : environ) == 0;
}

// Runs `write` with SIGPIPE blocked on this thread, so that a reader that has gone away gives
// EPIPE instead of killing the launcher. A write to a pipe raises SIGPIPE on the writing thread;
// blocking it here keeps it pending on this thread only, and it is taken off again before the old
// mask comes back. Nothing process-wide changes, so this holds wherever start() is called from.
template <class Write>
auto without_sigpipe(Write write) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t before;
  const bool blocked = ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before) == 0;

  auto result = write();

  if (blocked) {
    sigset_t pending;
    sigemptyset(&pending);
    // Only when SIGPIPE was not blocked already: then any pending one is ours to take. It is
    // pending, so sigwait takes it at once and never blocks.
    if (!sigismember(&before, SIGPIPE) && ::sigpending(&pending) == 0 &&
        sigismember(&pending, SIGPIPE)) {
      int taken = 0;
      static_cast<void>(::sigwait(&pipe_signal, &taken));
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  return result;
}

// Starts `program` with `arguments` and the ticket line on a new pipe as its standard input.
std::expected<void, Message> hand_over(const Program& program,
                                       std::span<const std::string_view> arguments,
                                       const quillmere::GameTicket& ticket) {
  int ends[2];
  if (!native::cloexec_pipe(ends)) return std::unexpected(message::COULD_NOT_START_UPDATE);
  quillmere::FileDescriptor read_end(ends[0]);
  quillmere::FileDescriptor write_end(ends[1]);
  if (!lift_above_standard(read_end) || !lift_above_standard(write_end)) {
    return std::unexpected(message::COULD_NOT_START_UPDATE);
  }

  if (!spawn(program, arguments, read_end.get())) {
    return std::unexpected(message::COULD_NOT_START_UPDATE);
  }
  // The child holds its own copy; ours must go so that the child's end of input is ours to give.
  read_end.close();

  const auto sent = without_sigpipe([&] { return quillmere::send(write_end.get(), ticket); });
  write_end.close();  // the child meets the end of its input after the one line
  if (!sent) return std::unexpected(message::COULD_NOT_TRANSFER_SESSION);
  return {};
}

}  // namespace

bool delegate(std::uint64_t running_build) {
  const auto install_root = root();
  if (!install_root) return false;
  const auto release = latest(*install_root);
  if (!release) return false;
  const std::string& sha256 = release->launcher.sha256;
  const std::filesystem::path launcher_path = *install_root / sha256;
  if (release->launcher_build <= running_build) return false;
  // A build mislabelled as newer than itself would otherwise start itself for ever.
  if (is_running_program(launcher_path)) return false;
  const auto checked = open_intact(release->launcher, launcher_path);
  if (!checked) return false;
  if (!proven(*install_root, sha256)) {
    // A build that never drew a frame gets TRIAL_STARTS chances, and only counted ones.
    if (failed(*install_root, sha256) || !count_start(*install_root, sha256)) return false;
  }
  // What starts is the file just checked, even if another now has its name.
  const auto path = native::checked_program(checked->get(), launcher_path);
  return path && spawn({*path, launcher_path, checked->get()}, {}, -1);
}

std::expected<void, Message> start_intact(const Artifact& artifact,
                                          const std::filesystem::path& program,
                                          std::span<const std::string_view> arguments,
                                          const quillmere::GameTicket& ticket,
                                          const std::optional<std::filesystem::path>& content) {
  const auto checked = open_intact(artifact, program);
  if (!checked) return std::unexpected(message::RELEASE_VERIFICATION_FAILED);
  const auto path = native::checked_program(checked->get(), program);
  if (!path) return std::unexpected(message::COULD_NOT_START_UPDATE);
  return hand_over({*path, program, checked->get(), content}, arguments, ticket);
}

std::expected<void, Message> start(const std::filesystem::path& program,
                                   std::span<const std::string_view> arguments,
                                   const quillmere::GameTicket& ticket,
                                   const std::optional<std::filesystem::path>& content) {
  return hand_over({program, program, -1, content}, arguments, ticket);
}

}  // namespace launcher::updates
