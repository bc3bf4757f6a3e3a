// quillmere-service: the reference game service. Signs players in and creates accounts (players
// in SQLite under --data, or in PostgreSQL with --database), hands out session tickets, and serves
// the signed release feed and the artifacts from --releases to holders of a valid ticket, over
// HTTPS.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "password.hpp"
#include "quillmere/session.hpp"
#include "routes.hpp"
#include "store.hpp"

namespace {

constexpr std::string_view USAGE = R"(usage: quillmere-service [options]
       quillmere-service [--data DIR] add-player NAME   (password on standard input)

Serves sign-in (POST /session, POST /register) and releases (GET /releases/macos-arm64.json,
GET /releases/<sha256>.bin) over HTTPS. Prints "listening on https://HOST:PORT" once it accepts
connections; SIGINT or SIGTERM stops it cleanly.

options:
  --listen HOST:PORT       address to listen on (default 127.0.0.1:8443; port 0 picks a free one)
  --cert FILE              server certificate chain, PEM (default: this build's development one)
  --key FILE               server private key, PEM (default: this build's development one)
  --data DIR               players and tickets, created on first start (default: ./quillmere-data)
  --database URI           keep them in PostgreSQL instead (postgresql://...), shared by instances
  --releases DIR           the folder `quillmere-release publish` writes (default: ./releases)
  --ticket-lifetime SECS   how long a ticket stays valid (default: 900)
  --help                   this text
)";

struct Options {
  std::string host = "127.0.0.1";
  int port = 8443;
  std::string cert = QUILLMERE_DEV_SERVER_CERT;
  std::string key = QUILLMERE_DEV_SERVER_KEY;
  std::filesystem::path data = "quillmere-data";
  std::string database;  // empty: SQLite in data
  std::filesystem::path releases = "releases";
  long ticket_lifetime = 900;
  std::optional<std::string> add_player;
  bool help = false;
};

bool parse_number(std::string_view text, long low, long high, long& out) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return false;
  }
  out = value;
  return true;
}

// HOST:PORT, with an IPv6 host in brackets.
bool parse_listen(std::string_view text, Options& options) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  long port = 0;
  if (host.empty() || !parse_number(text.substr(colon + 1), 0, 65535, port)) return false;
  options.host = std::string(host);
  options.port = static_cast<int>(port);
  return true;
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "add-player" && has_value && !options.add_player) {
      options.add_player = argv[++i];
    } else if (arg == "--listen" && has_value) {
      if (!parse_listen(argv[++i], options)) {
        std::fprintf(stderr, "--listen wants HOST:PORT, got '%s'\n", argv[i]);
        return std::nullopt;
      }
    } else if (arg == "--cert" && has_value) {
      options.cert = argv[++i];
    } else if (arg == "--key" && has_value) {
      options.key = argv[++i];
    } else if (arg == "--data" && has_value) {
      options.data = argv[++i];
    } else if (arg == "--database" && has_value) {
      options.database = argv[++i];
    } else if (arg == "--releases" && has_value) {
      options.releases = argv[++i];
    } else if (arg == "--ticket-lifetime" && has_value) {
      if (!parse_number(argv[++i], 1, 365L * 24 * 3600, options.ticket_lifetime)) {
        std::fprintf(stderr, "--ticket-lifetime wants a number of seconds, got '%s'\n", argv[i]);
        return std::nullopt;
      }
    } else {
      std::fprintf(stderr, "unknown or incomplete argument '%s' (see --help)\n", argv[i]);
      return std::nullopt;
    }
  }
  return options;
}

// add-player NAME: the password is the first line of standard input, so it never shows in a
// process list or a shell history.
int add_player(const Options& options) {
  const std::string& name = *options.add_player;
  std::string password(std::istreambuf_iterator<char>(std::cin), {});
  if (password.ends_with('\n')) password.pop_back();
  if (password.ends_with('\r')) password.pop_back();
  if (!quillmere::username_ok(name)) {
    std::fprintf(stderr, "not a valid player name (1 to 20 of A-Z, a-z, 0-9, _)\n");
    return 1;
  }
  const bool spaces_only = password.find_first_not_of(' ') == std::string::npos;
  if (!quillmere::password_ok(password) || password.size() < 8 || spaces_only) {
    std::fprintf(stderr,
                 "not a valid password (8 to 96 printable ASCII characters, not only spaces)\n");
    return 1;
  }
  const auto store = service::open_store(options.data, options.database);
  if (!store) return 1;
  const auto hash = service::hash_password(password);
  if (!hash) {
    std::fprintf(stderr, "cannot hash the password\n");
    return 1;
  }
  switch (store->add_player(name, *hash)) {
    case service::Store::Added::Added:
      std::fprintf(stderr, "added player %s\n", name.c_str());
      return 0;
    case service::Store::Added::Taken:
      std::fprintf(stderr, "player %s exists\n", name.c_str());
      return 1;
    case service::Store::Added::Failed:
      return 1;
  }
  return 1;
}

int serve(const Options& options) {
  // Stop signals are taken by one thread that waits for them, so the server is stopped from
  // ordinary code, never from a signal handler. The mask is inherited by every server thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the service

  const auto store = service::open_store(options.data, options.database);
  if (!store) return 1;
  service::Accounts accounts(*store, std::chrono::seconds(options.ticket_lifetime));
  service::State state{
      .settings = {.releases = options.releases,
                   .ticket_lifetime = std::chrono::seconds(options.ticket_lifetime)},
      .accounts = accounts};

  httplib::SSLServer server(options.cert.c_str(), options.key.c_str());
  if (!server.is_valid()) {
    std::fprintf(stderr, "cannot load the certificate %s or the key %s\n", options.cert.c_str(),
                 options.key.c_str());
    return 1;
  }
  service::install_routes(server, state);
  // The library's default also sets SO_REUSEPORT, which lets a second service bind the same busy
  // port and silently take half of its connections. Only SO_REUSEADDR, so that a restart can
  // bind at once while old connections linger, and a busy port is an error.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.host);
  } else if (!server.bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "cannot listen on %s:%d\n", options.host.c_str(), options.port);
    return 1;
  }
  const bool v6 = options.host.find(':') != std::string::npos;
  std::printf("listening on https://%s%s%s:%d\n", v6 ? "[" : "", options.host.c_str(),
              v6 ? "]" : "", port);
  std::fflush(stdout);

  std::atomic<bool> listening_ended = false;
  std::thread stopper([&server, &stop_signals, &listening_ended] {
    const timespec tick{.tv_sec = 0, .tv_nsec = 100'000'000};
    while (sigtimedwait(&stop_signals, nullptr, &tick) < 0) {
      if (listening_ended) return;  // listening ended on its own: nothing to stop
    }
    // stop() does nothing before the accept loop runs: a signal that comes in between must wait.
    while (!server.is_running() && !listening_ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server.stop();
  });
  const bool clean = server.listen_after_bind();
  listening_ended = true;
  stopper.join();
  std::fprintf(stderr, "stopped\n");
  return clean ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) return 2;
  if (options->help) {
    std::fwrite(USAGE.data(), 1, USAGE.size(), stdout);
    return 0;
  }
  if (options->add_player) return add_player(*options);
  return serve(*options);
}
