// quillmere-service's command line: the conventions of GNU tools (--opt value and --opt=value,
// --help and --version on standard output with status 0, usage errors with status 2 and a line
// naming the program, runtime failures with status 1 and the reason).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/service_fixture.hpp"
#include "support/temp_folder.hpp"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_all(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs the service with `arguments` (already quoted for the shell) and `input` on standard
// input; bounded by timeout(1) in case it starts serving.
Outcome run(const quillmere::test::TempFolder& folder, const std::string& arguments,
            const std::string& input = "") {
  const auto in = folder.path() / "in";
  std::ofstream(in, std::ios::binary) << input;
  const std::string command = "cd '" + folder.path().string() + "' && timeout 10 '" +
                              quillmere::test::service_executable().string() + "' " + arguments +
                              " <in >out 2>err";
  const int status = std::system(command.c_str());
  return {.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          .out = read_all(folder.path() / "out"),
          .err = read_all(folder.path() / "err")};
}

TEST(CommandLine, FollowsTheConventionsAndSaysWhatIsWrong) {
  quillmere::test::ServiceFixture busy;
  quillmere::test::TempFolder folder("quillmere-cli");
  std::filesystem::create_directories(folder.path() / "releases");
  const std::string cert = QUILLMERE_TEST_DEV_CERT;
  const std::string port = std::to_string(busy.port());
  struct Case {
    const char* what;
    std::string arguments;
    std::string input;
    int status;
    std::string out;  // what standard output starts with
    std::string err;  // what standard error starts with
  };
  const std::vector<Case> cases = {
      {"version", "--version", "", 0, "quillmere-service 1.0\n", ""},
      {"help", "--help", "", 0, "Serves sign-in", ""},
      {"an unknown option", "--bogus", "", 2, "", "quillmere-service: "},
      {"a lifetime of 0", "--ticket-lifetime=0", "", 2, "", "quillmere-service: "},
      {"a lifetime that is no number", "--ticket-lifetime abc", "", 2, "", "quillmere-service: "},
      {"a listen address without a port", "--listen 127.0.0.1", "", 2, "", "quillmere-service: "},
      {"an option without its value", "--data", "", 2, "", "quillmere-service: "},
      {"add-player without a name", "add-player", "", 2, "", "quillmere-service: "},
      {"add-player with a bad name", "add-player Al-ice", "correct horse\n", 2, "",
       "quillmere-service: "},
      {"add-player", "--data=data add-player Alice", "correct horse\n", 0, "added player Alice\n",
       ""},
      {"add-player with the options after it", "add-player Bob --data data", "correct horse\n", 0,
       "added player Bob\n", ""},
      {"add-player of a taken name", "--data data add-player Alice", "correct horse\n", 1, "",
       "quillmere-service: player Alice exists\n"},
      {"add-player with a short password", "--data data add-player Carol", "short\n", 1, "",
       "quillmere-service: not a valid password"},
      {"a missing releases folder", "--releases nowhere", "", 1, "",
       "quillmere-service: cannot use the releases folder nowhere: No such file or directory\n"},
      {"a missing certificate", "--releases releases --cert=nothing.pem", "", 1, "",
       "quillmere-service: cannot load the certificate nothing.pem: No such file or directory\n"},
      {"a missing key", "--releases releases --key nothing.pem", "", 1, "",
       "quillmere-service: cannot load the key nothing.pem: No such file or directory\n"},
      {"a certificate as the key", "--releases releases --key " + cert, "", 1, "",
       "quillmere-service: cannot load the key " + cert + ": "},
      {"a busy port", "--releases releases --data data --listen=127.0.0.1:" + port, "", 1, "",
       "quillmere-service: cannot listen on 127.0.0.1:" + port + ": Address already in use\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome result = run(folder, c.arguments, c.input);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
    EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
    if (c.status == 2) {
      EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
    }
    if (c.status != 0) {
      EXPECT_EQ(result.out, "");
    }
  }
}

}  // namespace
