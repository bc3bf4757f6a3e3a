// start() and delegate() with real children: the recorder (see recorder.cpp) writes down how it
// was started, and the test compares that with what the launcher must hand over.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messages.hpp"
#include "quillmere/session.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"
#include "updates/handover.hpp"

namespace fs = std::filesystem;
using launcher::updates::start;
namespace message = launcher::message;

namespace {

const quillmere::GameTicket TICKET{
    "pobbin", "0123abcd0123abcd0123abcd0123abcd0123abcd0123abcd0123abcd0123abcd"};
const std::string TICKET_LINE =
    R"({"username":"pobbin","ticket":"0123abcd0123abcd0123abcd0123abcd0123abcd0123abcd0123abcd0123abcd"})"
    "\n";

using quillmere::test::read_file;

// Polls for a path a child creates; children are not waited for, so this is how a test meets them.
bool appears(const fs::path& path) {
  return quillmere::test::eventually([&] { return fs::exists(path); });
}

std::string value(const std::string& info, const std::string& key) {
  std::istringstream lines(info);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
  }
  return "<missing " + key + ">";
}

std::string identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "closed";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/dev/fd")) ++count;
  return count;
}

bool sigpipe_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

class Start : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = dir_ / "record";
    ::setenv("QUILLMERE_RECORD", record_.c_str(), 1);
    ::setenv("QUILLMERE_RECORD_STDIN", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLMERE_RECORD");
    ::unsetenv("QUILLMERE_RECORD_STDIN");
  }

  // The recorder's record, once it has written all of it.
  std::string record(const std::string& name) {
    EXPECT_TRUE(appears(record_)) << "the child never wrote its record";
    return read_file(record_ / name);
  }

  quillmere::test::TempFolder dir_{"handover"};
  fs::path record_;
};

TEST_F(Start, HandsOverExactlyTheArgumentsAndOneTicketLine) {
  constexpr std::string_view game_arguments[] = {"--multiplayer", "--ticket-stdin"};
  ASSERT_TRUE(start(RECORDER_PATH, game_arguments, TICKET));
  EXPECT_EQ(record("args"), "--multiplayer\n--ticket-stdin\n");
  EXPECT_EQ(record("stdin"), TICKET_LINE);  // the line, then the end of input
}

TEST_F(Start, PassesArgumentsVerbatimAndInOrder) {
  constexpr std::string_view odd[] = {"--resume", "two words", "", "\xc3\xbc", "--resume"};
  ASSERT_TRUE(start(RECORDER_PATH, odd, TICKET));
  EXPECT_EQ(record("args"), std::string("--resume\ntwo words\n\n\xc3\xbc\n--resume\n"));
}

TEST_F(Start, ChildInheritsOutputEnvironmentDirectoryAndGroupButNoOtherDescriptor) {
  // Descriptors opened without close-on-exec, as a careless library would: none may reach the
  // child.
  const int plain_file = ::open("/dev/null", O_RDONLY);
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);

  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());
  constexpr std::string_view resume[] = {"--resume"};
  const auto started = start(RECORDER_PATH, resume, TICKET);
  fs::current_path(before);
  ASSERT_TRUE(started);

  EXPECT_EQ(record("fds"), "0\n1\n2\n");
  const std::string info = record("info");
  EXPECT_EQ(value(info, "cwd"), fs::canonical(dir_.path()).string());
  EXPECT_EQ(value(info, "pgid"), std::to_string(::getpgrp()));
  EXPECT_EQ(value(info, "sid"), std::to_string(::getsid(0)));
  EXPECT_EQ(value(info, "fd1"), identity(1));
  EXPECT_EQ(value(info, "fd2"), identity(2));
  EXPECT_NE(value(info, "fd0"), identity(0));  // a pipe of its own

  for (const int fd : {plain_file, sockets[0], sockets[1], pipe_ends[0], pipe_ends[1]}) ::close(fd);
}

TEST_F(Start, ChildStartsWithDefaultSignalsWhateverTheCallingThreadHas) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_action {};
  ::sigaction(SIGPIPE, &ignore, &old_action);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t old_mask;
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

  constexpr std::string_view resume[] = {"--resume"};
  const auto started = start(RECORDER_PATH, resume, TICKET);

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_action, nullptr);
  ASSERT_TRUE(started);
  const std::string info = record("info");
  EXPECT_EQ(value(info, "sigpipe"), "default");
  EXPECT_EQ(value(info, "blocked"), "0");
}

TEST_F(Start, ProgramThatCannotBeStarted) {
  const fs::path not_executable = dir_ / "game";
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path not_a_program = dir_ / "garbage";
  std::ofstream(not_a_program) << "\x7f"
                                  "ELF but not really";
  fs::permissions(not_a_program, fs::perms::owner_all);

  const std::size_t descriptors = open_descriptor_count();
  for (const fs::path& program :
       {dir_ / "missing", not_executable, not_a_program, dir_.path(), fs::path()}) {
    SCOPED_TRACE(program.string());
    constexpr std::string_view game_arguments[] = {"--multiplayer", "--ticket-stdin"};
    const auto started = start(program, game_arguments, TICKET);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), message::COULD_NOT_START_UPDATE);
  }
  EXPECT_EQ(open_descriptor_count(), descriptors);  // both pipe ends closed every time
}

// A ticket line larger than any pipe buffer makes the write meet the closed end for certain,
// however fast the child is.
quillmere::GameTicket huge_ticket() {
  return {std::string(4 << 20, 'x'), TICKET.ticket};
}

TEST_F(Start, ChildThatClosedItsInputGivesTransferFailureAndNoSignal) {
  sigset_t mask_before;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask_before);
  const std::size_t descriptors = open_descriptor_count();

  struct Case {
    const char* name;
    std::vector<std::string_view> arguments;
  };
  const Case cases[] = {
      {"exited at once", {"-c", "exit 0"}},
      {"closed its input and runs on", {"-c", "exec 0<&- >/dev/null 2>&1; sleep 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = start("/bin/sh", c.arguments, huge_ticket());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), message::COULD_NOT_TRANSFER_SESSION);
    // Still here, so SIGPIPE did not kill us; and nothing of it is left for later.
    EXPECT_FALSE(sigpipe_pending());
  }
  sigset_t mask_after;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask_after);
  EXPECT_EQ(sigismember(&mask_after, SIGPIPE), sigismember(&mask_before, SIGPIPE));
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST_F(Start, WorksWhenTheLauncherItselfHasNoStandardInput) {
  // pipe2 then hands out descriptor 0; the child must still get the pipe as its input.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(STDIN_FILENO);
    constexpr std::string_view resume[] = {"--resume"};
    ::_exit(start(RECORDER_PATH, resume, TICKET) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(record("stdin"), TICKET_LINE);
  EXPECT_EQ(record("fds"), "0\n1\n2\n");
}

}  // namespace
