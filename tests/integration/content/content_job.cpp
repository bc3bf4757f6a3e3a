// The launch job as a process of its own, for the tests that kill it: resumes with the ticket
// given, against the service given, in the HOME of its environment, and prints how it ended:
// "ready <content folder>" or "failed <message>".
//
//   content_job ORIGIN CA_FILE USERNAME TICKET [--repair]
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "jobs.hpp"
#include "launch/job.hpp"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: content_job ORIGIN CA_FILE USERNAME TICKET [--repair]\n", stderr);
    return 2;
  }
  std::stringstream pem;
  pem << std::ifstream(argv[2]).rdbuf();
  const launcher::launch::ServiceAddress address{argv[1], pem.str()};
  const bool repair = argc > 5 && std::string_view(argv[5]) == "--repair";
  auto [sender, receiver] = launcher::channel();
  const auto result = launcher::launch::run(
      launcher::input::Resume{quillmere::GameTicket{argv[3], argv[4]}}, sender, 6, address, {},
      repair ? launcher::updates::ContentCheck::Full : launcher::updates::ContentCheck::Quick);
  if (!result) {
    std::printf("failed %.*s\n", static_cast<int>(result.error().size()), result.error().data());
    return 1;
  }
  const auto* ready = std::get_if<launcher::Ready>(&*result);
  if (ready == nullptr) {
    std::puts("failed no Ready");
    return 1;
  }
  std::printf("ready %s\n", ready->content_path ? ready->content_path->c_str() : "-");
  return 0;
}
