// The service's answers: sign-in and account creation, the release feed and the artifacts.
#pragma once

#include <chrono>
#include <filesystem>

#include "accounts.hpp"

namespace httplib {
class Server;
}

namespace service {

struct Settings {
  std::filesystem::path releases;             // the folder `quillmere-release publish` writes
  std::chrono::seconds ticket_lifetime{900};  // how long a ticket opens the releases
};

// Everything the handlers share. Outlives the server it is installed on.
struct State {
  Settings settings;
  Accounts& accounts;
};

// POST /session, POST /register, GET /releases/<name>, and the request log on standard error.
void install_routes(httplib::Server& server, State& state);

}  // namespace service
