// quillmere-service: the reference game service. Signs players in and creates accounts (players
// in SQLite under --data, or in PostgreSQL with --database), hands out session tickets, and serves
// the signed release feed and the artifacts from --releases to holders of a valid ticket, over
// HTTPS.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts.hpp"
#include "client_address.hpp"
#include "password.hpp"
#include "quillmere/session.hpp"
#include "server.hpp"
#include "store.hpp"
#include "tls.hpp"

namespace {

constexpr const char* PROGRAM = "quillmere-service";

struct Options {
  std::string listen = "127.0.0.1:8443";
  std::string cert = QUILLMERE_DEV_SERVER_CERT;
  std::string key = QUILLMERE_DEV_SERVER_KEY;
  std::filesystem::path data = "quillmere-data";
  std::string database;  // empty: SQLite in data
  std::filesystem::path releases = "releases";
  long ticket_lifetime = 900;
  std::size_t connections_per_address = 64;
  std::string player;  // add-player's NAME
  std::vector<std::string> trusted_proxies;
};

// HOST:PORT, with an IPv6 host in brackets.
std::optional<std::pair<std::string, unsigned short>> split_listen(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const std::string_view digits = text.substr(colon + 1);
  unsigned short port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (host.empty() || digits.empty() || error != std::errc() ||
      end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return std::pair{std::string(host), port};
}

void fail(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM, line.c_str());
}

// add-player NAME: the password is the first line of standard input, so it never shows in a
// process list or a shell history.
int add_player(const Options& options) {
  const std::string& name = options.player;
  std::string password(std::istreambuf_iterator<char>(std::cin), {});
  if (password.ends_with('\n')) password.pop_back();
  if (password.ends_with('\r')) password.pop_back();
  const bool spaces_only = password.find_first_not_of(' ') == std::string::npos;
  if (!quillmere::password_ok(password) || password.size() < 8 || spaces_only) {
    fail("not a valid password (8 to 96 printable ASCII characters, not only spaces)");
    return 1;
  }
  const auto store = service::open_store(options.data, options.database);
  if (!store) return 1;
  const auto hash = service::hash_password(password);
  if (!hash) {
    fail("cannot hash the password");
    return 1;
  }
  switch (store->add_player(name, *hash)) {
    case service::Store::Added::Added:
      std::printf("added player %s\n", name.c_str());
      return 0;
    case service::Store::Added::Taken:
      fail("player " + name + " exists");
      return 1;
    case service::Store::Added::Failed:
      return 1;
  }
  return 1;
}

// A thousand held-open connections need more descriptors than a shell's usual soft limit.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int serve(const Options& options) {
  signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the service
  raise_descriptor_limit();

  struct stat releases {};
  if (::stat(options.releases.c_str(), &releases) != 0) {
    fail("cannot use the releases folder " + options.releases.string() + ": " +
         std::strerror(errno));
    return 1;
  }
  if (!S_ISDIR(releases.st_mode)) {
    fail("cannot use the releases folder " + options.releases.string() + ": Not a directory");
    return 1;
  }
  auto tls = service::tls_context(options.cert, options.key);
  if (!tls) {
    fail(tls.error());
    return 1;
  }
  const auto store = service::open_store(options.data, options.database);
  if (!store) return 1;
  service::Accounts accounts(*store, std::chrono::seconds(options.ticket_lifetime));

  const auto [host, port] = *split_listen(options.listen);
  service::ServerSettings settings;
  settings.host = host;
  settings.port = port;
  settings.releases = options.releases;
  settings.limits.connections_per_address = options.connections_per_address;
  for (const std::string& cidr : options.trusted_proxies) {
    settings.trusted_proxies.push_back(*service::Network::parse(cidr));
  }
  auto server = service::Server::listen(std::move(*tls), accounts, settings);
  if (!server) {
    fail(server.error());
    return 1;
  }
  const bool v6 = host.find(':') != std::string::npos;
  std::printf("listening on https://%s%s%s:%u\n", v6 ? "[" : "", host.c_str(), v6 ? "]" : "",
              static_cast<unsigned>((*server)->port()));
  std::fflush(stdout);
  (*server)->run();
  std::fprintf(stderr, "stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app(
      "Serves sign-in (POST /session, POST /register) and releases (GET "
      "/releases/<platform>.json,\n"
      "GET /releases/<sha256>.bin) over HTTPS. Prints \"listening on https://HOST:PORT\" once it\n"
      "accepts connections; SIGINT or SIGTERM stops it cleanly.",
      PROGRAM);
  app.set_version_flag("--version", std::string(PROGRAM) + " " + QUILLMERE_VERSION);
  // As with GNU tools, an option given twice takes its last value.
  app.option_defaults()->always_capture_default()->multi_option_policy(
      CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--listen", options.listen,
                 "address to listen on, HOST:PORT (port 0 picks a free one)")
      ->type_name("HOST:PORT")
      ->check(CLI::Validator(
          [](std::string& text) {
            return split_listen(text) ? std::string() : "wants HOST:PORT, got '" + text + "'";
          },
          "HOST:PORT"));
  app.add_option("--cert", options.cert, "server certificate chain, PEM")->type_name("FILE");
  app.add_option("--key", options.key, "server private key, PEM")->type_name("FILE");
  app.add_option("--data", options.data, "players and tickets, created on first start")
      ->type_name("DIR");
  app.add_option("--database", options.database,
                 "keep them in PostgreSQL instead (postgresql://...), shared by instances")
      ->type_name("URI");
  app.add_option("--releases", options.releases,
                 "the folder `quillmere-release publish` writes; must exist")
      ->type_name("DIR");
  app.add_option("--ticket-lifetime", options.ticket_lifetime,
                 "how long a ticket stays valid, in seconds")
      ->type_name("SECS")
      ->check(CLI::Range(1L, 365L * 24 * 3600));
  app.add_option("--connections-per-address", options.connections_per_address,
                 "connections one client address may hold open at once")
      ->type_name("N")
      ->check(CLI::Range(std::size_t{1}, std::size_t{100000}));
  app.add_option("--trusted-proxy", options.trusted_proxies,
                 "a proxy in this range (ADDRESS/PREFIX or one address) names the client in "
                 "X-Forwarded-For; may be given more than once")
      ->type_name("CIDR")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Validator(
          [](std::string& text) {
            return service::Network::parse(text) ? std::string()
                                                 : "wants ADDRESS/PREFIX, got '" + text + "'";
          },
          "CIDR"));
  CLI::App* add = app.add_subcommand(
      "add-player", "adds a player; the password is the first line of standard input");
  add->fallthrough();
  add->add_option("NAME", options.player, "1 to 20 of A-Z, a-z, 0-9, _")
      ->required()
      ->check(CLI::Validator(
          [](std::string& name) {
            return quillmere::username_ok(name) ? std::string()
                                                : "not a valid player name (1 to 20 of A-Z, "
                                                  "a-z, 0-9, _)";
          },
          "NAME"));
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help, std::cout, std::cerr);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help, std::cout, std::cerr);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version, std::cout, std::cerr);
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM, error.what(),
                 PROGRAM);
    return 2;
  }
  if (add->parsed()) return add_player(options);
  return serve(options);
}
