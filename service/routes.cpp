#include "routes.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace service {

namespace {

using SteadyClock = std::chrono::steady_clock;

// ---- the request log -----------------------------------------------------------------------

// Requests are read, answered and logged on one pool thread, so the start of the one in hand can
// live in a thread-local.
thread_local std::optional<SteadyClock::time_point> request_start;

// Paths come from outside: anything but printable ASCII is shown escaped, so a request cannot
// forge log lines; a long path is cut short.
std::string printable(std::string_view text) {
  constexpr std::size_t limit = 200;
  std::string out;
  for (const char c : text.substr(0, limit)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      out.push_back(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  if (text.size() > limit) out += "...";
  return out;
}

// Method, path, status and duration: never a body, a header or the query.
void log_request(const httplib::Request& request, const httplib::Response& response) {
  double milliseconds = 0;
  if (request_start) {
    milliseconds =
        std::chrono::duration<double, std::milli>(SteadyClock::now() - *request_start).count();
    request_start.reset();
  }
  std::fprintf(stderr, "%s %s %d %.1fms\n", printable(request.method).c_str(),
               printable(request.path).c_str(), response.status, milliseconds);
}

// ---- sign-in and account creation -------------------------------------------------------------

void answer_status(httplib::Response& response, int status) {
  response.status = status;
  response.set_content("", "text/plain");
}

void answer(httplib::Response& response, const Answer& answer) {
  if (answer.status != 200) {
    answer_status(response, answer.status);
    return;
  }
  response.status = 200;
  response.set_content(answer.body, "application/json");
}

// ---- releases ---------------------------------------------------------------------------------

struct File {
  int fd = -1;
  explicit File(int descriptor) : fd(descriptor) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

void serve_release(State& state, const httplib::Request& request, httplib::Response& response) {
  // bearer_ticket() returns a view into its argument: keep the header text alive.
  const std::string authorization = request.get_header_value("Authorization");
  if (!state.accounts.ticket_holder(authorization)) {
    answer_status(response, 401);
    return;
  }
  const std::string name = request.matches[1];
  if (!release_name_ok(name)) {
    answer_status(response, 404);
    return;
  }
  const std::filesystem::path path = state.settings.releases / name;
  auto file = std::make_shared<File>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  if (file->fd < 0 || ::fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    answer_status(response, 404);
    return;
  }
  const bool feed = name.ends_with(".json");
  // Streamed from disk piece by piece: an artifact is never read whole into memory.
  response.status = 200;
  response.set_content_provider(
      static_cast<std::size_t>(info.st_size),
      feed ? "application/json" : "application/octet-stream",
      [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        char buffer[65536];
        const std::size_t want = std::min(length, sizeof buffer);
        const ssize_t got = ::pread(file->fd, buffer, want, static_cast<off_t>(offset));
        if (got <= 0) return false;  // the file shrank or failed: the connection is cut
        return sink.write(buffer, static_cast<std::size_t>(got));
      });
}

}  // namespace

bool release_name_ok(std::string_view name) {
  if (name == "macos-arm64.json") return true;
  if (name.size() != 64 + 4 || !name.ends_with(".bin")) return false;
  return std::all_of(name.begin(), name.end() - 4,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void install_routes(httplib::Server& server, State& state) {
  server.set_payload_max_length(16 * 1024);  // a Login is a few hundred bytes at most
  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    request_start = SteadyClock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_logger(log_request);
  server.Post("/session", [&state](const httplib::Request& request, httplib::Response& response) {
    answer(response, state.accounts.sign_in(request.body, request.remote_addr));
  });
  server.Post("/register", [&state](const httplib::Request& request, httplib::Response& response) {
    answer(response, state.accounts.create(request.body, request.remote_addr));
  });
  server.Get(R"(/releases/(.*))",
             [&state](const httplib::Request& request, httplib::Response& response) {
               serve_release(state, request, response);
             });
}

}  // namespace service
