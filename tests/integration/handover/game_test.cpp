// The stand-in game: what it accepts on standard input, what it says, and that start() really
// hands it the session.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "quillmere/session.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"
#include "updates/handover.hpp"

namespace fs = std::filesystem;

namespace {

// Eight repeats of an eight-digit group make 64 hex digits; the refusal cases below cut or replace
// one digit of it.
const std::string HEX64 = "0123abcd0123abcd0123abcd0123abcd0123abcd0123abcd0123abcd0123abcd";

using quillmere::test::read_file;

class Game : public ::testing::Test {
 protected:
  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };
  // Runs the game with `input` as its standard input and the given arguments.
  Outcome play(const std::string& input,
               const std::string& arguments = "--multiplayer --ticket-stdin") {
    // The unnamed stream is destroyed at the end of this statement, so the input is flushed and
    // closed before the shell opens it.
    std::ofstream(dir_ / "in", std::ios::binary) << input;
    // The paths are quoted against spaces, while the arguments stay bare so that the shell splits
    // them into words, or into none when empty.
    const std::string command = std::string("'") + GAME_PATH + "' " + arguments + " < '" +
                                (dir_ / "in").string() + "' > '" + (dir_ / "out").string() +
                                "' 2> '" + (dir_ / "err").string() + "'";
    const int status = std::system(command.c_str());
    // -1 marks a shell that did not exit normally, so that such an end never passes for status 0.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir_ / "out"),
            read_file(dir_ / "err")};
  }

  quillmere::test::TempFolder dir_{"game"};
};

TEST_F(Game, SaysWhoIsSignedInAndOnlyTheStartOfTheTicket) {
  const Outcome outcome = play(R"({"username":"pobbin","ticket":")" + HEX64 + "\"}\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "signed in as pobbin (ticket 0123abcd...)\n");
  EXPECT_EQ(outcome.err, "");
}

TEST_F(Game, RefusesInputThatIsNotOneValidTicketLine) {
  const std::string good = R"({"username":"pobbin","ticket":")" + HEX64 + "\"}";
  struct Case {
    const char* name;
    std::string input;
  };
  // Each bad ticket line departs from the good one in a single respect. Dropping a digit leaves
  // 63; adding "g" brings the length back to 64, so only the hex check can object. The 1024 spaces
  // before the closing brace keep the JSON valid, leaving length as the only reason to refuse.
  const Case cases[] = {
      {"empty", ""},
      {"no line feed", good},
      {"not JSON", "hello\n"},
      {"a Login, not a ticket", R"({"username":"pobbin","password":"secret"})"
                                "\n"},
      {"short ticket", R"({"username":"pobbin","ticket":")" + HEX64.substr(1) + "\"}\n"},
      {"ticket not hex", R"({"username":"pobbin","ticket":")" + HEX64.substr(1) + "g\"}\n"},
      {"name with a terminal escape", R"({"username":"\u001b[2J","ticket":")" + HEX64 + "\"}\n"},
      {"longer than 1024 bytes",
       R"({"username":"pobbin","ticket":")" + HEX64 + "\"" + std::string(1024, ' ') + "}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = play(c.input);
    EXPECT_NE(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("no valid session ticket"), std::string::npos) << outcome.err;
  }
}

TEST_F(Game, WantsBothOptions) {
  const std::string line = R"({"username":"pobbin","ticket":")" + HEX64 + "\"}\n";
  // The last case has both options but in reverse order, so the order counts too.
  for (const char* arguments : {"", "--multiplayer", "--ticket-stdin --multiplayer"}) {
    SCOPED_TRACE(arguments);
    const Outcome outcome = play(line, arguments);
    EXPECT_NE(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
  }
}

TEST_F(Game, ReceivesTheSessionFromStart) {
  // The game writes to our standard output: point it at a file for the call.
  const fs::path out = dir_ / "game-out";
  // Close-on-exec applies to this descriptor only: dup2 clears it on the copy, which the game
  // therefore inherits as its output.
  const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  // Text still buffered here could otherwise be flushed into the game's file while descriptor 1
  // points there.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  constexpr std::string_view game_arguments[] = {"--multiplayer", "--ticket-stdin"};
  const auto started = launcher::updates::start(GAME_PATH, game_arguments, {"pobbin", HEX64});
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  // Checked only after standard output is restored, because a failing ASSERT returns at once and
  // would leave it redirected.
  ASSERT_TRUE(started);

  const std::string expected = "signed in as pobbin (ticket 0123abcd...)\n";
  // The file exists from the open above, so its size is polled instead. A timeout is not checked
  // here: the comparison below then fails and shows what did arrive.
  quillmere::test::eventually([&] { return read_file(out).size() >= expected.size(); });
  EXPECT_EQ(read_file(out), expected);
}

}  // namespace
