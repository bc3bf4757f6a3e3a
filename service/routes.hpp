// The service's answers: sign-in and account creation, the release feed and the artifacts.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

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

// The only release names that ever map to a file ("macos-arm64.json" and "<64 lower-case hex
// digits>.bin"): no other request can reach the file system.
bool release_name_ok(std::string_view name);

// POST /session, POST /register, GET /releases/<name>, and the request log on standard error.
void install_routes(httplib::Server& server, State& state);

}  // namespace service
