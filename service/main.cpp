// quillmere-service: the reference game service. Signs players in and creates accounts (players
// in SQLite under --data, or in PostgreSQL with --database), hands out session tickets, and serves
// the signed release feed and the artifacts from --releases to holders of a valid ticket, over
// HTTPS. Operators get an admin listener (health, metrics, ticket checks for game servers),
// one JSON log line per request, certificate reloads on SIGHUP, a drain on SIGTERM, account
// commands and an online backup of the SQLite store.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>

#include "cli/help.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "accounts/accounts.hpp"
#include "accounts/password.hpp"
#include "accounts/tickets.hpp"
#include "budget.hpp"
#include "http/admin.hpp"
#include "http/client_address.hpp"
#include "http/listener.hpp"
#include "http/server.hpp"
#include "http/tls.hpp"
#include "ops/failure_reports.hpp"
#include "ops/metrics.hpp"
#include "ops/request_log.hpp"
#include "ops/systemd_notify.hpp"
#include "password_entry.hpp"
#include "quillmere/credentials.hpp"
#include "quillmere/rollout.hpp"
#include "quillmere/session.hpp"
#include "releases/feed_choice.hpp"
#include "releases/feed_expiry.hpp"
#include "store/backup.hpp"
#include "store/store.hpp"

namespace {

constexpr const char* PROGRAM = "quillmere-service";

// What the command line fills in: main binds options to these fields by reference, so a value set
// here is the default. The checks attached to the options cover what the user types, and serve
// relies on them when it splits addresses and ranges without testing the result.
struct Options {
  std::string listen = "127.0.0.1:8443";
  std::string cert = QUILLMERE_DEV_SERVER_CERT;
  std::string key = QUILLMERE_DEV_SERVER_KEY;
  std::filesystem::path data;        // empty: data under the state folder
  std::string database;              // empty: SQLite in data
  std::filesystem::path releases;    // empty: releases under the state folder
  // Tells serve whether it may create the folder; main sets it after parsing, when a state folder
  // exists and --releases was not given.
  bool releases_by_default = false;  // the state folder's, made when missing
  long ticket_lifetime = 900;
  std::size_t connections_per_address = 64;
  std::size_t answer_budget_mib = 256;
  std::size_t sign_in_queue = service::Workers{}.account_queue;
  service::attempts::Limits sign_ins;
  std::vector<std::string> trusted_proxies;
  std::string admin_listen;  // empty: no admin listener
  std::string game_server_token_file;
  std::string log_format = "json";
  long drain_timeout = 20;
  long write_timeout = 30;
  std::string player;               // NAME of the account commands
  std::string channel;              // CHANNEL of set-channel
  std::filesystem::path backup_to;  // backup's FILE
};

// Where data and releases live unless given: systemd's StateDirectory= ($STATE_DIRECTORY, the
// first of them), else $XDG_STATE_HOME/quillmere-service, else ~/.local/state/quillmere-service.
// Never the working directory, which depends on where the service happened to be started.
std::filesystem::path state_folder() {
  // A relative value counts as unset, here and for the two variables below. Several folders are
  // separated by colons: for /srv/a:/srv/b, strcspn gives 6, so the view covers /srv/a; without a
  // colon it covers the whole value.
  if (const char* state = std::getenv("STATE_DIRECTORY"); state != nullptr && *state == '/') {
    const std::string_view first(state, std::strcspn(state, ":"));
    return std::filesystem::path(first);
  }
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
    return std::filesystem::path(xdg) / "quillmere-service";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return std::filesystem::path(home) / ".local/state/quillmere-service";
  }
  // An empty path means no default: main then leaves data and releases unset and asks for the
  // options.
  return {};
}

void fail(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM, line.c_str());
}

// A new password, hashed: typed on a terminal or the first line of standard input (see
// password_entry.hpp). None (with the reason on standard error) when it is not a valid one.
std::optional<std::string> new_password_hash(const std::string& player) {
  const auto password = service::read_new_password(player);
  if (!password) {
    fail(password.error() + "; player " + player + " is unchanged");
    return std::nullopt;
  }
  if (!quillmere::new_password_ok(*password)) {
    fail("not a valid password (8 to 96 printable ASCII characters, not only spaces)");
    return std::nullopt;
  }
  auto hash = service::hash_password(*password);
  if (!hash) fail("cannot hash the password");
  return hash;
}

// The clock of the feeds' choice and expiry: the one tickets go by.
std::uint64_t feed_now() {
  return static_cast<std::uint64_t>(service::unix_now());
}

// A command changes or reads one thing on one thread: one connection, however many cores the
// machine has, so that a studio script running commands side by side beside the instances does
// not take the database's whole connection limit.
std::unique_ptr<service::Store> open_command_store(const Options& options) {
  return service::open_store(options.data, options.database, 1);
}

// Gets and hashes the password before the store is opened, so a refused password leaves the store
// untouched and no connection is held while someone types. Returns the exit status, 0 when the
// player was added and 1 otherwise.
int add_player(const Options& options) {
  const std::string& name = options.player;
  const auto hash = new_password_hash(name);
  if (!hash) return 1;
  const auto store = open_command_store(options);
  if (!store) return 1;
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

// Prints name, tab and state, one player a line. A store without players prints nothing and still
// succeeds, while a failed read comes back as an empty result and gives 1.
int list_players(const Options& options) {
  const auto store = open_command_store(options);
  if (!store) return 1;
  const auto players = store->players();
  if (!players) return 1;
  for (const auto& player : *players) {
    std::printf("%s\t%s\n", player.name.c_str(), player.disabled ? "disabled" : "enabled");
  }
  return 0;
}

// disable-player, enable-player, remove-player and reset-password: one change to one player.
int change_player(const Options& options, std::string_view command) {
  const std::string& name = options.player;
  // Stays empty except for reset-password, whose branch below is the one place that reads it.
  std::optional<std::string> hash;
  if (command == "reset-password") {
    hash = new_password_hash(name);
    if (!hash) return 1;
  }
  const auto store = open_command_store(options);
  if (!store) return 1;
  using Changed = service::Store::Changed;
  Changed changed = Changed::Failed;
  const char* done = "";
  if (command == "disable-player") {
    changed = store->set_disabled(name, true);
    done = "disabled player";
  } else if (command == "enable-player") {
    changed = store->set_disabled(name, false);
    done = "enabled player";
  } else if (command == "remove-player") {
    changed = store->remove_player(name);
    done = "removed player";
  } else {
    // Whatever is not one of the three names above lands here and needs the hash to be set. That
    // holds because main passes just the four names in its list; a fifth added there needs a
    // branch of its own before this one.
    changed = store->set_password(name, *hash);
    done = "set a new password for player";
  }
  switch (changed) {
    case Changed::Changed:
      std::printf("%s %s\n", done, name.c_str());
      return 0;
    case Changed::Unknown:
      fail("no player " + name);
      return 1;
    case Changed::Failed:
      fail("the store failed; player " + name + " is unchanged");
      return 1;
  }
  return 1;
}

// set-channel NAME CHANNEL: the release channel the player's feeds come from ("none": the
// default feeds).
int set_channel(const Options& options) {
  const auto store = open_command_store(options);
  if (!store) return 1;
  // The word none is a command-line spelling. The store gets an empty string for no channel, the
  // same value serve's feed_for falls back to when the store cannot answer.
  const std::string channel = options.channel == "none" ? "" : options.channel;
  using Changed = service::Store::Changed;
  switch (store->set_channel(options.player, channel)) {
    case Changed::Changed:
      if (channel.empty()) {
        std::printf("player %s is on no channel\n", options.player.c_str());
      } else {
        std::printf("player %s is on channel %s\n", options.player.c_str(), channel.c_str());
      }
      return 0;
    case Changed::Unknown:
      fail("no player " + options.player);
      return 1;
    case Changed::Failed:
      fail("the store failed; player " + options.player + " is unchanged");
      return 1;
  }
  return 1;
}

// Opens no store itself: backup_sqlite gets the data folder and the target path and returns the
// player count or an error text. With --database the players are not in the data folder, so the
// command refuses instead of copying whatever lies there.
int backup(const Options& options) {
  if (!options.database.empty()) {
    fail("backup copies the SQLite store; back PostgreSQL up with pg_dump");
    return 1;
  }
  const auto players = service::backup_sqlite(options.data, options.backup_to);
  if (!players) {
    fail(players.error());
    return 1;
  }
  std::printf("backed up the store to %s (%zu players)\n", options.backup_to.c_str(), *players);
  return 0;
}

// HOST:PORT or PORT alone, which listens on loopback.
std::optional<std::pair<std::string, unsigned short>> split_admin_listen(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    return service::split_host_port("127.0.0.1:" + std::string(text));
  }
  return service::split_host_port(text);
}

// A thousand held-open connections need more descriptors than a shell's usual soft limit.
void raise_descriptor_limit() {
  rlimit limit{};
  // A process may raise its soft limit up to the hard one without privilege. A failure is ignored,
  // and the service then runs with the limit it had.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Runs the service until the server stops and returns the exit status. Folder, certificate and
// token are checked before the store is opened, and the store is open before the listener is. The
// callbacks hold references to the local store, reports and accounts, so these must stay declared
// ahead of server and admin, which are then destroyed first.
int serve(const Options& options, const service::Budget& budget) {
  signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the service
  raise_descriptor_limit();

  // The state folder's releases folder is the service's own, empty until the first publish; one
  // named by --releases must be there already, so a mistyped name is not served as empty.
  if (options.releases_by_default) {
    // The error_code form reports a failure without throwing, and a folder that already exists is
    // no error, so a restart passes.
    std::error_code error;
    std::filesystem::create_directories(options.releases, error);
    if (error) {
      fail("cannot make the releases folder " + options.releases.string() + ": " + error.message());
      return 1;
    }
  }
  struct stat releases {};
  if (::stat(options.releases.c_str(), &releases) != 0) {
    fail("cannot use the releases folder " + options.releases.string() + ": " +
         std::strerror(errno));
    return 1;
  }
  // stat succeeded, so errno says nothing here and the reason is spelled out.
  if (!S_ISDIR(releases.st_mode)) {
    fail("cannot use the releases folder " + options.releases.string() + ": Not a directory");
    return 1;
  }
  auto tls = service::tls_context(options.cert, options.key);
  if (!tls) {
    fail(tls.error());
    return 1;
  }
  std::optional<std::string> token;
  // Without the option the token stays empty and the admin settings get none. A file that cannot
  // be used ends the start, rather than letting the service run without the token it was told to
  // use.
  if (!options.game_server_token_file.empty()) {
    auto read = service::read_token_file(options.game_server_token_file);
    if (!read) {
      fail(read.error());
      return 1;
    }
    token = std::move(*read);
  }
  const auto store =
      service::open_store(options.data, options.database, budget.database_connections);
  if (!store) return 1;
  service::Accounts accounts(*store, std::chrono::seconds(options.ticket_lifetime),
                             budget.hash_slots, budget.hash_queue, options.sign_ins);

  service::ServerSettings settings;
  const std::string_view listen = options.listen;
  if (listen.starts_with(service::UNIX_PREFIX)) {
    // The path is resolved against the working directory at start: unix:run/s started in /srv
    // becomes /srv/run/s. A settings.socket that is not empty also selects the wording of the
    // listening line below.
    settings.socket = std::filesystem::absolute(listen.substr(service::UNIX_PREFIX.size()));
  } else {
    // Dereferenced without a test because the --listen check has accepted the text, and the
    // built-in default is well formed.
    std::tie(settings.host, settings.port) = *service::split_host_port(listen);
  }
  settings.releases = options.releases;
  settings.connections_per_address = options.connections_per_address;
  // MiB to bytes: the default 256 gives 268,435,456. The option's upper bound of 1,048,576 MiB
  // gives 2 to the power of 40, which fits a 64-bit size.
  settings.answer_budget = options.answer_budget_mib << 20;
  settings.workers = {.io_threads = budget.io_threads,
                      .account_threads = budget.account_threads,
                      .lookup_threads = budget.lookup_threads,
                      .account_queue = budget.account_queue,
                      .file_threads = budget.file_threads,
                      .file_queue = budget.file_queue};
  for (const std::string& cidr : options.trusted_proxies) {
    // The option's check has already parsed each text once, so this second parse has a value to
    // dereference.
    settings.trusted_proxies.push_back(*service::Network::parse(cidr));
  }
  settings.drain = std::chrono::seconds(options.drain_timeout);
  settings.deadlines.write = std::chrono::seconds(options.write_timeout);
  // Holds copies of the two paths, not of their contents, so each call reads both files again and
  // picks up replaced ones. It goes through the same steps as the first load and returns the error
  // text when one fails.
  settings.reload_tls = [cert = options.cert, key = options.key] {
    return service::tls_context(cert, key);
  };
  const bool text = options.log_format == "text";
  service::Log log(text ? service::LogFormat::Text : service::LogFormat::Json);
  service::Metrics metrics;
  // The folder is copied, but the store is captured by reference and must outlive the server.
  // Channel and time are asked for at each call rather than fixed at the start.
  settings.feed_for = [releases = options.releases, &store](std::string_view name,
                                                            std::string_view player) {
    // A store that cannot say gives the default feeds: never a channel the player is not on.
    const std::string channel = store->channel(player).value_or("");
    return service::feed_file(releases, name, player, channel, feed_now());
  };
  service::FailureReports reports(metrics, log);
  settings.take_report = [&reports](std::string_view player, std::string_view body) {
    return reports.take(player, body);
  };
  metrics.set_extra([releases = options.releases] {
    return service::expiry_metrics(service::feed_expiries(releases, feed_now()));
  });
  // Once this succeeds the bound port is known, so the listening line below can name it. The first
  // TLS context is moved in here; later ones come from reload_tls.
  auto server = service::Server::listen(std::move(*tls), accounts, log, metrics, settings);
  if (!server) {
    fail(server.error());
    return 1;
  }

  // Null means no admin listener. Being declared after the server, it is also destroyed before it
  // when a failed start returns early.
  std::unique_ptr<service::Admin> admin;
  if (!options.admin_listen.empty()) {
    // The --admin-listen check ran this same split, so there is a result to dereference. Both
    // names are const and are copied into the settings, which leaves admin_host intact for the log
    // line after the start.
    const auto [admin_host, admin_port] = *split_admin_listen(options.admin_listen);
    // Readiness is asked of the store at each call: without a schema version the answer is not
    // ready. The token is moved away here and must not be read afterwards.
    service::AdminSettings admin_settings{
        .host = admin_host,
        .port = admin_port,
        .game_server_token = std::move(token),
        .ready = [&store] { return store->schema_version().has_value(); },
        .warning =
            [releases = options.releases] {
              return service::expiry_warning(service::feed_expiries(releases, feed_now()));
            },
        .check_ticket =
            [&accounts](std::string_view ticket) -> std::optional<service::TicketStatus> {
          auto held = accounts.held_ticket(ticket);
          if (!held) return std::nullopt;
          return service::TicketStatus{.username = std::move(held->name),
                                       .expires_in = held->seconds_left};
        }};
    auto started = service::Admin::start(std::move(admin_settings), metrics, log);
    if (!started) {
      fail(started.error());
      return 1;
    }
    admin = std::move(*started);
    log.notice("info",
               "admin listening on http://" + service::host_port(admin_host, admin->port()));
  }

  const std::string listening =
      settings.socket.empty()
          ? "listening on https://" + service::host_port(settings.host, (*server)->port())
          : "listening on " + std::string(service::UNIX_PREFIX) + settings.socket.string();
  // In text form the first line stays as plain as scripts that wait for it expect.
  if (text) {
    std::printf("%s\n", listening.c_str());
    // Standard output to a pipe or file is fully buffered, so without the flush a waiting script
    // would not see the line while the service runs.
    std::fflush(stdout);
  } else {
    log.notice("info", listening);
  }
  // Sent once the listener, and the admin listener if there is one, are up, so that whatever waits
  // for readiness finds them open. The run call after it holds this thread until the service
  // stops.
  service::notify_ready();
  (*server)->run();
  // Ends the admin listener before the final log line and before the objects its callbacks refer
  // to are destroyed.
  admin.reset();
  log.notice("info", "stopped");
  return 0;
}

}  // namespace

// Parses the command line, then runs one command or the service. The exit status is 0 for success,
// 1 for a failure while running and 2 for a command line or environment that cannot be used. The
// order matters: defaults from the state folder, then the options bound to them, then the search
// for an unknown command, then the parse.
int main(int argc, char** argv) {
  Options options;
  const std::filesystem::path state = state_folder();
  CLI::App app(
      "Serves sign-in (POST /session, POST /register) and releases (GET "
      "/releases/<platform>.json, GET /releases/<sha256>.bin) over HTTPS. Prints \"listening on "
      "https://HOST:PORT\" once it accepts connections; SIGHUP reads the certificate and key "
      "again; SIGINT or SIGTERM stops accepting, lets the requests in flight finish (up to "
      "--drain-timeout) and exits 0.",
      PROGRAM);
  // Wrapped to the terminal, each value's type once; the subcommands take it over.
  app.formatter(std::make_shared<tool_cli::HelpFormatter>());
  app.set_version_flag("--version", std::string(PROGRAM) + " " + QUILLMERE_VERSION);
  // As with GNU tools, an option given twice takes its last value.
  app.option_defaults()->always_capture_default()->multi_option_policy(
      CLI::MultiOptionPolicy::TakeLast);
  // A CLI11 validator accepts by returning an empty string and refuses by returning the message.
  // The prefix unix: alone is refused because no path follows it; text without the prefix must
  // split as HOST:PORT.
  app.add_option("--listen", options.listen,
                 "address to listen on, HOST:PORT (port 0 picks a free one), or unix:PATH, a "
                 "socket of mode 0660 for the proxies in front alone, which name every client in "
                 "X-Forwarded-For")
      ->type_name("HOST:PORT|unix:PATH")
      ->check(CLI::Validator(
          [](std::string& text) {
            const std::string_view view = text;
            if (view.starts_with(service::UNIX_PREFIX)) {
              return view.size() > service::UNIX_PREFIX.size()
                         ? std::string()
                         : "wants unix:PATH, got '" + text + "'";
            }
            return service::split_host_port(text) ? std::string()
                                                  : "wants HOST:PORT, got '" + text + "'";
          },
          ""));
  app.add_option("--cert", options.cert, "server certificate chain, PEM")->type_name("FILE");
  app.add_option("--key", options.key, "server private key, PEM")->type_name("FILE");
  // These must be set before the options are added: always_capture_default records the field's
  // value at that moment as the default the help shows.
  if (!state.empty()) {
    options.data = state / "data";
    options.releases = state / "releases";
  }
  app.add_option("--data", options.data, "players and tickets, created on first start")
      ->type_name("DIR");
  app.add_option("--database", options.database,
                 "keep them in PostgreSQL instead (postgresql://...), shared by instances")
      ->type_name("URI");
  app.add_option("--releases", options.releases,
                 "the folder `quillmere-release publish` writes; must exist when given (the state "
                 "folder's is made on first start)")
      ->type_name("DIR");
  // Accepts 1 to 31,536,000 seconds, which is 365 days. The empty description keeps the range out
  // of the option's type text in the help, here and on the options below that do the same.
  app.add_option("--ticket-lifetime", options.ticket_lifetime,
                 "how long a ticket stays valid, in seconds")
      ->type_name("SECS")
      ->check(CLI::Range(1L, 365L * 24 * 3600).description(""));
  app.add_option("--connections-per-address", options.connections_per_address,
                 "connections one client address may hold open at once")
      ->type_name("N")
      ->check(CLI::Range(std::size_t{1}, std::size_t{100000}).description(""));
  app.add_option("--sign-in-queue", options.sign_in_queue,
                 "sign-ins, account creations and ticket checks that may wait for a worker; "
                 "beyond them the service answers 503 with Retry-After")
      ->type_name("N")
      ->check(CLI::Range(std::size_t{0}, std::size_t{100000}).description(""));
  app.add_option("--answer-budget", options.answer_budget_mib,
                 "MiB of release file pieces in flight to all clients at once; slow readers then "
                 "get smaller pieces or wait for room")
      ->type_name("MIB")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20).description(""));
  app.add_option("--sign-ins-per-name", options.sign_ins.successes_per_name,
                 "successful sign-ins one player may make a minute; beyond them 429")
      ->type_name("N")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1000000}).description(""));
  app.add_option("--sign-ins-per-address", options.sign_ins.successes_per_address,
                 "successful sign-ins from one address (IPv6: one /64) a minute; beyond them 429")
      ->type_name("N")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1000000}).description(""));
  // TakeAll overrides the last-value rule set above, so two uses give two ranges. Each is parsed
  // here to refuse bad text early, and again in serve to be kept.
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
          ""));
  app.add_option("--admin-listen", options.admin_listen,
                 "serve /healthz, /readyz, /metrics and POST /tickets/check over plain HTTP "
                 "on HOST:PORT, or on loopback with PORT alone; off unless given")
      ->type_name("[HOST:]PORT")
      ->check(CLI::Validator(
          [](std::string& text) {
            return split_admin_listen(text) ? std::string()
                                            : "wants [HOST:]PORT, got '" + text + "'";
          },
          ""));
  app.add_option("--game-server-token-file", options.game_server_token_file,
                 "the bearer token game servers send to POST /tickets/check (its first line)")
      ->type_name("FILE");
  // serve tests for text and takes anything else as JSON, so a third format needs a change there
  // as well as in this list.
  app.add_option("--log-format", options.log_format,
                 "json: one JSON object a line on standard output; text: for a person")
      ->type_name("json|text")
      ->check(CLI::IsMember({"json", "text"}).description(""));
  app.add_option("--drain-timeout", options.drain_timeout,
                 "after SIGTERM, how long requests in flight may take before they are cut")
      ->type_name("SECS")
      ->check(CLI::Range(0L, 3600L).description(""));
  app.add_option("--write-timeout", options.write_timeout,
                 "how long a client may take none of an answer before it is cut; a piece of a "
                 "file may take a second more for each 1,024 bytes")
      ->type_name("SECS")
      ->check(CLI::Range(1L, 3600L).description(""));
  // One check shared by the commands that take NAME, so a bad name is a usage error before a
  // password is asked for or a store opened.
  const auto name_check = CLI::Validator(
      [](std::string& name) {
        return quillmere::username_ok(name) ? std::string()
                                            : "not a valid player name (1 to 20 of A-Z, "
                                              "a-z, 0-9, _)";
      },
      "");
  CLI::App* add = app.add_subcommand(
      "add-player",
      "adds a player; the password is typed twice on a terminal (not shown), else the first "
      "line of standard input");
  // Lets options of the main command follow the subcommand, as in add-player NAME --data DIR;
  // without it CLI11 would refuse them there.
  add->fallthrough();
  add->add_option("NAME", options.player, "1 to 20 of A-Z, a-z, 0-9, _")
      ->required()
      ->check(name_check);
  CLI::App* list = app.add_subcommand("list-players",
                                      "lists the players, one a line, with "
                                      "\"enabled\" or \"disabled\"");
  list->fallthrough();
  std::vector<CLI::App*> changes;
  // change_player compares its command with these same words, so a rename must be made in both
  // places.
  for (const auto& [command, help] : {
           std::pair{"disable-player",
                     "turns a player away (sign-in answers as for a wrong "
                     "password) and ends the player's tickets"},
           std::pair{"enable-player", "lets a disabled player sign in again"},
           std::pair{"remove-player", "deletes a player and the player's tickets"},
           std::pair{"reset-password",
                     "sets a new password (typed twice on a terminal, else the first line of "
                     "standard input) and ends the player's tickets"},
       }) {
    CLI::App* change = app.add_subcommand(command, help);
    change->fallthrough();
    change->add_option("NAME", options.player, "the player")->required()->check(name_check);
    changes.push_back(change);
  }
  CLI::App* channel_command = app.add_subcommand(
      "set-channel",
      "puts a player on a release channel: the feeds published with --channel CHANNEL ("
      "\"none\": the default feeds again)");
  channel_command->fallthrough();
  channel_command->add_option("NAME", options.player, "the player")->required()->check(name_check);
  // The word none is itself a well-formed channel name, so it passes this check without a special
  // case, and set_channel then turns it into an empty string.
  channel_command->add_option("CHANNEL", options.channel, "the channel, or none")
      ->required()
      ->check(CLI::Validator(
          [](std::string& channel) {
            return quillmere::channel_name_ok(channel)
                       ? std::string()
                       : "not a channel name (1 to 64 of a-z, 0-9, '-' and '_', a letter or "
                         "digit at either end)";
          },
          "CHANNEL"));
  CLI::App* backup_command = app.add_subcommand(
      "backup", "copies the SQLite store to FILE while the service runs, and checks the copy");
  backup_command->fallthrough();
  backup_command->add_option("FILE", options.backup_to, "the copy; replaced whole if it exists")
      ->required();
  // Looks at the raw arguments ahead of the parse, so its message comes before any the parser
  // would give for the same word.
  if (const auto mistyped = tool_cli::unknown_command(app, argc, argv)) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM,
                 mistyped->c_str(), PROGRAM);
    return 2;
  }
  try {
    // CLI11 signals help and version by exceptions as well, and these derive from ParseError, so
    // their handlers must stay above the general one. For them app.exit prints the text and
    // returns 0.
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
  const bool serving = app.get_subcommands().empty();
  // The count is 0 just when the option was not given. Naming the default folder explicitly counts
  // as given, so that folder must then exist already.
  options.releases_by_default = !state.empty() && app.get_option("--releases")->count() == 0;
  if (serving && (options.cert.empty() || options.key.empty())) {
    std::fprintf(stderr,
                 "%s: --cert and --key are required: this build has no development certificate\n"
                 "Try '%s --help' for more information.\n",
                 PROGRAM, PROGRAM);
    return 2;
  }
  // The releases folder matters to the service alone, while the data folder is required for the
  // subcommands too.
  if (options.data.empty() || (serving && options.releases.empty())) {
    std::fprintf(stderr,
                 "%s: no --data or --releases, and none of STATE_DIRECTORY, XDG_STATE_HOME or "
                 "HOME says where they would go\n",
                 PROGRAM);
    return 2;
  }
  // Threads, queues and connections, decided here once for the whole process.
  const service::Budget budget = service::budget(service::machine_cores(), options.sign_in_queue);
  // Each command's return value becomes the exit status. parsed is true for a subcommand named on
  // the command line, so with none named control falls through to serve.
  if (add->parsed()) return add_player(options);
  if (list->parsed()) return list_players(options);
  for (CLI::App* change : changes) {
    if (change->parsed()) return change_player(options, change->get_name());
  }
  if (channel_command->parsed()) return set_channel(options);
  if (backup_command->parsed()) return backup(options);
  return serve(options, budget);
}
