// The service as an operator runs it, against the real service over real TLS on loopback.
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <pty.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quillmere/failure_report.hpp"
#include "release/rollout.hpp"
#include "support/eventually.hpp"
#include "support/https.hpp"
#include "support/loopback.hpp"
#include "support/service_fixture.hpp"
#include "support/signing.hpp"
#include "support/temp_folder.hpp"
#include "updates/feed.hpp"

namespace {

using quillmere::test::admin_request;
using quillmere::test::eventually;
using quillmere::test::Https;
using quillmere::test::Reply;
using quillmere::test::ServiceFixture;
using quillmere::test::TempFolder;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Runs the service binary as an operator does and checks what comes out of it: answers on the
// public TLS port and the plain admin port, exit codes and texts of its commands, log lines,
// metrics and files on disk. ServiceFixture holds the running server, command and
// command_on_terminal start further processes of the same program, often on the same data folder,
// and Https and admin_request talk to the two listeners. The log comes from another process, so
// tests wait through log_shows or eventually, or stop the service, before they rely on a line
// being there.
const std::filesystem::path DEV_DIR = QUILLMERE_TEST_DEV_DIR;
// Written to a token file with a newline at the end but sent without it, so the tests that use it
// also rely on the service dropping that newline.
constexpr std::string_view TOKEN = "game-server-token-0123456789abcdef";

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller and not as an error here.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Waits up to 10 s for `text` in the service's log.
bool log_shows(const ServiceFixture& service, std::string_view text) {
  return eventually([&] { return service.log().find(text) != std::string::npos; },
                    std::chrono::seconds(10), std::chrono::milliseconds(10));
}

int admin_port(const ServiceFixture& service) {
  constexpr std::string_view prefix = "admin listening on http://127.0.0.1:";
  if (!log_shows(service, prefix)) return 0;
  const std::string log = service.log();
  return std::stoi(log.substr(log.find(prefix) + prefix.size()));
}

// The JSON lines of the log, skipping any that are not JSON.
std::vector<Json> log_lines(const ServiceFixture& service) {
  std::vector<Json> lines;
  std::istringstream log(service.log());
  for (std::string line; std::getline(log, line);) {
    // With exceptions turned off, a line that does not parse becomes a discarded value, which is
    // no object and so is skipped. Plain text such as the "admin listening" line passes through
    // here too.
    auto json = Json::parse(line, nullptr, false);
    if (json.is_object()) lines.push_back(std::move(json));
  }
  return lines;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// quillmere-service ARGUMENTS with `input` on standard input.
Outcome command(const std::vector<std::string>& arguments, std::string_view input = {}) {
  TempFolder folder("quillmere-command");
  write_file(folder / "in", input);
  std::vector<std::string> all{quillmere::test::service_executable().string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, so that vector must not change between here and
  // execv. execv takes the null pointer added below as the end of the list.
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::string in = (folder / "in").string();
  const std::string out = (folder / "out").string();
  const std::string err = (folder / "err").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!std::freopen(in.c_str(), "rb", stdin) || !std::freopen(out.c_str(), "wb", stdout) ||
        !std::freopen(err.c_str(), "wb", stderr)) {
      // _exit leaves without flushing the stdio buffers copied from the parent or running its exit
      // handlers. The codes 126 and 127 tell a failed redirection and a failed start from the
      // service's own codes, which are 0, 1 and 2 in these tests.
      _exit(126);
    }
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal has no exit code and gives -1, so a crash cannot pass for a
  // refusal. The files are read after waitpid, when the program has written all it will write.
  return {.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          .out = read_file(folder / "out"),
          .err = read_file(folder / "err")};
}

std::string login(std::string_view name, std::string_view password) {
  return Json{{"username", name}, {"password", password}}.dump();
}

// Signs in over a new connection; the ticket, or empty with the status in `status`.
std::string sign_in(const ServiceFixture& service, std::string_view name, std::string_view password,
                    int* status = nullptr) {
  auto https = Https::open(service.port());
  if (!https) return {};
  const auto reply = https->request("POST", "/session", login(name, password));
  if (status) *status = reply ? reply->status : 0;
  if (!reply || reply->status != 200) return {};
  return Json::parse(reply->body).value("ticket", "");
}

// Ends with its own CRLF because request takes raw header lines; that lets a caller join it to
// others, as the failure report test does with Content-Type.
std::string bearer(std::string_view ticket) {
  return "Authorization: Bearer " + std::string(ticket) + "\r\n";
}

// The ticket being asked about travels in the JSON body, while the token in the Authorization
// header says who asks. Tests vary one and keep the other to see which of them a refusal belongs
// to.
std::optional<Reply> check_ticket(int port, std::string_view ticket,
                                  std::string_view token = TOKEN) {
  return admin_request(port, "POST", "/tickets/check", Json{{"ticket", ticket}}.dump(),
                       bearer(token));
}

TEST(Operations, AdminListenerAnswersHealthReadinessAndMetricsAndThePublicPortDoesNot) {
  ServiceFixture service({.arguments = {"--admin-listen", "0"}});
  service.add_player("Alice", "correct horse");
  const int admin = admin_port(service);
  ASSERT_NE(admin, 0) << service.log();
  ASSERT_FALSE(sign_in(service, "Alice", "correct horse").empty());
  int status = 0;
  // One accepted and one refused sign-in are the whole traffic on the public port before the
  // metrics are read; the counts below follow from these two requests.
  EXPECT_TRUE(sign_in(service, "Alice", "wrong horse", &status).empty());
  EXPECT_EQ(status, 401);

  const auto health = admin_request(admin, "GET", "/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  const auto ready = admin_request(admin, "GET", "/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200);
  const auto metrics = admin_request(admin, "GET", "/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  EXPECT_TRUE(metrics->headers.at("content-type").starts_with("text/plain; version=0.0.4"));
  // The newline after a value makes the match exact: "} 1\n" is not found in "} 10\n". The
  // histogram counts 2 because it joins the 200 and the 401, which the request counter keeps
  // apart. The number of open connections can vary, so only the name of that series is looked for.
  for (const char* series : {
           "quillmere_requests_total{route=\"session\",status=\"200\"} 1\n",
           "quillmere_requests_total{route=\"session\",status=\"401\"} 1\n",
           "quillmere_request_duration_seconds_count{route=\"session\"} 2\n",
           "quillmere_request_duration_seconds_bucket{route=\"session\",le=\"+Inf\"} 2\n",
           "quillmere_password_checks_total 2\n",
           "quillmere_attempts_refused_total 0\n",
           "quillmere_open_connections ",
           "quillmere_release_bytes_total 0\n",
           "quillmere_ticket_checks_total{result=\"valid\"} 0\n",
           "# TYPE quillmere_request_duration_seconds histogram\n",
       }) {
    EXPECT_NE(metrics->body.find(series), std::string::npos) << series << metrics->body;
  }
  // Without --game-server-token-file there is no ticket check at all.
  const auto check = check_ticket(admin, std::string(64, 'a'));
  ASSERT_TRUE(check);
  EXPECT_EQ(check->status, 404);
  EXPECT_EQ(admin_request(admin, "GET", "/nothing")->status, 404);

  // The players' port answers only the launcher's paths.
  auto https = Https::open(service.port());
  ASSERT_TRUE(https);
  for (const char* path : {"/healthz", "/readyz", "/metrics"}) {
    const auto reply = https->request("GET", path);
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->status, 404) << path;
  }
  // The path of the ticket check does not exist on the public port, with or without a token, so
  // players cannot reach what is meant for game servers.
  EXPECT_EQ(https->request("POST", "/tickets/check", "{}")->status, 404);
}

// Idle connections from one address hold only that address's few slots: another address still
// reaches /healthz. A connection that keeps asking ends at its fixed lifetime all the same.
TEST(Operations, AdminListenerCapsEachAddressAndEndsEveryConnectionInTime) {
  ServiceFixture service({.arguments = {"--admin-listen", "0"}});
  const int admin = admin_port(service);
  ASSERT_NE(admin, 0);
  std::vector<int> idle;
  for (int i = 0; i < 70; ++i) {
    const int fd = quillmere::test::connect_from(admin, "127.0.0.2", 5);
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_GE(idle.size(), 8u);
  const auto health = admin_request(admin, "GET", "/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // Beyond the first 8, the service closed them at once: a read sees the end.
  int closed = 0;
  for (const int fd : idle) {
    char byte = 0;
    timeval quick{.tv_sec = 0, .tv_usec = 200'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quick, sizeof quick);
    // recv gives 0 when the other side has closed and -1 when the 200 ms run out on a connection
    // that is still open. The 8 kept connections therefore do not count, and cost at most 1.6 s of
    // waiting together.
    if (::recv(fd, &byte, 1, 0) == 0) ++closed;
    ::close(fd);
  }
  // 62 closed connections out of 70. The exact number checks both sides of the cap: a ninth slot
  // would make it 61, a missing one 63.
  EXPECT_EQ(closed, 70 - 8);

  // Asking every second keeps the idle deadline away, but not the lifetime of 20 s.
  const int fd = quillmere::test::connect_from(admin, "127.0.0.3", 5);
  ASSERT_GE(fd, 0);
  const auto start = std::chrono::steady_clock::now();
  int answered = 0;
  for (int i = 0; i < 40; ++i) {
    // HTTP/1.1 keeps a connection open unless one side says otherwise, so the same socket can ask
    // again and again.
    constexpr std::string_view ask = "GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
    // end the whole test program at the very moment the test waits for.
    if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<long>(ask.size())) break;
    char reply[512];
    if (::recv(fd, reply, sizeof reply, 0) <= 0) break;
    ++answered;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ::close(fd);
  const auto lasted = std::chrono::steady_clock::now() - start;
  // One question a second over a lifetime of 20 s gives about 20 answers. At least 10 shows that
  // an active connection is not cut early, fewer than 40 that the service ended it and not the
  // loop, and the 30 s leave room for a slow machine.
  EXPECT_GE(answered, 10);
  EXPECT_LT(answered, 40);
  EXPECT_LT(lasted, std::chrono::seconds(30));
}

TEST(Operations, LogLinesCarryTheFieldsAnOperatorSearchesAndNoSecret) {
  TempFolder folder("quillmere-log");
  write_file(folder / "token", std::string(TOKEN) + "\n");
  ServiceFixture service({.arguments = {"--admin-listen", "0", "--game-server-token-file",
                                        (folder / "token").string()}});
  constexpr std::string_view password = "secret-battery-staple";
  service.add_player("Alice", password);
  service.publish("game", "launcher");
  const int admin = admin_port(service);

  auto https = Https::open(service.port());
  ASSERT_TRUE(https);
  // The query is there to be dropped: the log line checked below must show the path as "/session"
  // alone.
  const auto signed_in = https->request("POST", "/session?from=test", login("Alice", password));
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 200);
  const std::string ticket = Json::parse(signed_in->body)["ticket"];
  EXPECT_EQ(https->request("GET", "/releases/macos-arm64.json", {}, bearer(ticket))->status, 200);
  // A made-up ticket is sent as well, because a refused credential must stay out of the log just
  // like a good one; the last check looks for these 64 letters.
  const auto refused =
      https->request("GET", "/releases/macos-arm64.json", {}, bearer(std::string(64, 'f')));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(check_ticket(admin, ticket)->status, 200);
  // A client that speaks plain HTTP to the TLS port: a failed handshake.
  EXPECT_EQ(admin_request(service.port(), "GET", "/"), std::nullopt);
  // No answer reaches the client for this failure, so the log is the one sign of it. Waiting for
  // the line before the stop makes sure that the service has dealt with the connection.
  ASSERT_TRUE(log_shows(service, "tls_handshake_failed"));
  ASSERT_EQ(service.stop(), 0);

  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  // These three point into `lines`, so that vector has to stay alive and unchanged for as long as
  // they are used. A null pointer after the loop means that no line matched.
  const Json* sign_in_line = nullptr;
  const Json* refused_line = nullptr;
  const Json* tls_line = nullptr;
  const auto lines = log_lines(service);
  for (const Json& line : lines) {
    EXPECT_TRUE(std::regex_match(line.value("time", ""), rfc3339)) << line;
    if (line["event"] == "tls_handshake_failed") tls_line = &line;
    if (line["event"] != "request") continue;
    // The x-request-id header of an answer equals the request_id of its log line. That is how one
    // line is picked out here, and how an operator can find the line for an answer a player
    // reports.
    if (line["request_id"] == signed_in->headers.at("x-request-id")) sign_in_line = &line;
    if (line["request_id"] == refused->headers.at("x-request-id")) refused_line = &line;
  }
  ASSERT_TRUE(sign_in_line) << service.log();
  EXPECT_EQ((*sign_in_line)["client"], "127.0.0.1");
  EXPECT_EQ((*sign_in_line)["method"], "POST");
  EXPECT_EQ((*sign_in_line)["path"], "/session");  // no query
  EXPECT_EQ((*sign_in_line)["status"], 200);
  EXPECT_EQ((*sign_in_line)["bytes"], signed_in->body.size());
  EXPECT_TRUE((*sign_in_line)["duration_ms"].is_number());
  EXPECT_EQ((*sign_in_line)["request_id"].get<std::string>().size(), 16u);
  ASSERT_TRUE(refused_line) << service.log();
  EXPECT_EQ((*refused_line)["path"], "/releases/macos-arm64.json");
  EXPECT_EQ((*refused_line)["status"], 401);
  ASSERT_TRUE(tls_line) << service.log();
  EXPECT_EQ((*tls_line)["client"], "127.0.0.1");
  EXPECT_FALSE((*tls_line)["reason"].get<std::string>().empty());

  const std::string log = service.log();
  // All four secrets that went over the wire are looked for in the whole raw text, including lines
  // that are not JSON: the password, the good ticket, the game server token and the made-up
  // ticket.
  EXPECT_EQ(log.find(password), std::string::npos) << log;
  EXPECT_EQ(log.find(ticket), std::string::npos) << log;
  EXPECT_EQ(log.find(TOKEN), std::string::npos) << log;
  EXPECT_EQ(log.find(std::string(64, 'f')), std::string::npos) << log;
}

// A new key and a certificate for it from the development CA, for localhost and 127.0.0.1.
void renew_certificate(const std::filesystem::path& folder, const std::filesystem::path& cert,
                       const std::filesystem::path& key) {
  // The names go into an extension file because TLS clients check the host against subjectAltName,
  // and openssl x509 -req does not copy extensions from the request by default.
  write_file(folder / "san.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  const std::string make =
      "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
      "-keyout '" +
      (folder / "new.key").string() + "' -out '" + (folder / "new.csr").string() +
      "' 2>/dev/null && openssl x509 -req -days 2 -in '" + (folder / "new.csr").string() +
      "' -CA '" + (DEV_DIR / "ca.pem").string() + "' -CAkey '" + (DEV_DIR / "ca.key").string() +
      "' -set_serial 0x$(openssl rand -hex 8) -extfile '" + (folder / "san.ext").string() +
      "' -out '" + (folder / "new.pem").string() + "' 2>/dev/null";
  // This ends only the helper and not the test that called it, so the caller checks for itself
  // that the digest of the certificate has changed.
  ASSERT_EQ(std::system(make.c_str()), 0);
  // The new files are made under other names and moved into place once both exist, so a failed
  // openssl leaves the old pair untouched. Between the two renames key and certificate do not
  // match; that does no harm here because the caller sends SIGHUP after both.
  std::filesystem::rename(folder / "new.key", key);
  std::filesystem::rename(folder / "new.pem", cert);
}

// Reloads refused with an error line that says why.
std::size_t refused_reloads(const ServiceFixture& service) {
  const auto lines = log_lines(service);
  return std::count_if(lines.begin(), lines.end(), [](const Json& line) {
    return line.value("message", "") == "kept the old certificate and key" &&
           line.value("level", "") == "error" && !line.value("detail", "").empty();
  });
}

TEST(Operations, SighupSwapsInARenewedCertificateAndKeepsTheOldOneWhenTheNewIsBroken) {
  TempFolder folder("quillmere-reload");
  const auto cert = folder / "server.pem";
  const auto key = folder / "server.key";
  std::filesystem::copy_file(DEV_DIR / "server.pem", cert);
  std::filesystem::copy_file(DEV_DIR / "server.key", key);
  ServiceFixture service({.arguments = {"--cert", cert.string(), "--key", key.string()}});
  service.add_player("Alice", "correct horse");
  const std::string before = quillmere::test::certificate_file_digest(cert);

  // Opened before the reload and kept to the end of it, to show that a swap reaches new handshakes
  // and leaves an established connection alone.
  auto across = Https::open(service.port());
  ASSERT_TRUE(across);
  EXPECT_EQ(across->certificate_digest(), before);
  EXPECT_EQ(across->request("POST", "/session", login("Alice", "correct horse"))->status, 200);

  renew_certificate(folder.path(), cert, key);
  const std::string renewed = quillmere::test::certificate_file_digest(cert);
  ASSERT_NE(renewed, before);
  ::kill(service.pid(), SIGHUP);
  ASSERT_TRUE(log_shows(service, "reloaded the certificate and key")) << service.log();
  auto fresh = Https::open(service.port());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->certificate_digest(), renewed);
  // The connection made before the reload goes on with its certificate.
  const auto later = across->request("POST", "/session", login("Alice", "correct horse"));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 200);

  // Broken pairs: a certificate that is no PEM, then a certificate with another one's key.
  std::filesystem::copy_file(key, folder / "renewed.key");
  // The steps build on each other: the first breaks the certificate file, the second puts a
  // readable one back that belongs to the development key, next to the renewed key. Each file is
  // fine by itself then, so only a check of the pair can refuse it.
  const std::vector<std::pair<const char*, std::function<void()>>> broken = {
      {"no PEM", [&] { write_file(cert, "not a certificate\n"); }},
      {"a key of another certificate",
       [&] {
         std::filesystem::copy_file(DEV_DIR / "server.pem", cert,
                                    std::filesystem::copy_options::overwrite_existing);
         std::filesystem::copy_file(folder / "renewed.key", key,
                                    std::filesystem::copy_options::overwrite_existing);
       }},
  };
  for (const auto& [what, breaks] : broken) {
    SCOPED_TRACE(what);
    breaks();
    const std::size_t refusals = refused_reloads(service);
    ::kill(service.pid(), SIGHUP);
    std::size_t now = refusals;
    // The result of eventually is not needed: if the line does not come, `now` still equals
    // `refusals` and the comparison below fails. Asking for exactly one more also catches a signal
    // that is handled twice.
    eventually([&] { return (now = refused_reloads(service)) != refusals; },
               std::chrono::seconds(10), std::chrono::milliseconds(10));
    EXPECT_EQ(now, refusals + 1) << service.log();
    auto after = Https::open(service.port());
    ASSERT_TRUE(after);
    // A new connection must still get the renewed certificate. A service that had dropped its
    // working pair, or gone back to the very first one, would fail here.
    EXPECT_EQ(after->certificate_digest(), renewed);
    EXPECT_EQ(after->request("POST", "/session", login("Alice", "correct horse"))->status, 200);
  }
  EXPECT_EQ(service.stop(), 0);
}

TEST(Operations, SigtermLetsADownloadInFlightFinishAndCutsAStalledOneAtTheBound) {
  // The two rounds differ in the client and in the bound. A reading client gets 20 s, more than it
  // should need, and must receive everything; a stalled one gets 1 s and must be cut off.
  for (const bool stalled : {false, true}) {
    SCOPED_TRACE(stalled ? "stalled" : "reading");
    ServiceFixture service({.arguments = {"--drain-timeout", stalled ? "1" : "20"}});
    service.add_player("Alice", "correct horse");
    // 8 MiB, or 8388608 bytes, read with a pause of 2 ms between reads, so the download should
    // still be under way when the stop is asked for.
    const std::string game(8 << 20, 'g');
    const auto release = service.publish(game, "launcher");
    const std::string ticket = sign_in(service, "Alice", "correct horse");
    ASSERT_FALSE(ticket.empty());

    std::atomic<bool> started = false;
    std::atomic<bool> stopped = false;
    std::optional<Reply> reply;
    std::thread download([&] {
      auto https = Https::open(service.port());
      if (https) {
        // A stalled client reads nothing more until the service has ended.
        reply = https->request("GET", "/releases/" + release.game.sha256 + ".bin", {},
                               bearer(ticket), std::chrono::milliseconds(2), [&](std::uint64_t) {
                                 // Set from within the body, so the stop below comes when the
                                 // answer has begun and not while the request is still on its way.
                                 started = true;
                                 while (stalled && !stopped) {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                 }
                                 // Answering false ends the reading, so the stalled round keeps a
                                 // short body even if more bytes are waiting in the socket.
                                 return !stalled;
                               });
      }
      // Set here too, in case the connection or the request failed before any body came: the wait
      // below then ends at once, and the missing reply is reported after the join.
      started = true;
    });
    // EXPECT and not ASSERT, because leaving the test while the thread is still joinable would
    // call std::terminate.
    EXPECT_TRUE(eventually([&] { return started.load(); }));
    const auto asked = Clock::now();
    const int status = service.stop();
    const auto took = Clock::now() - asked;
    // Must come before the join: the stalled client loops until it sees this flag, so the other
    // order would wait for good.
    stopped = true;
    download.join();
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    if (stalled) {
      EXPECT_LT(reply->body.size(), game.size());
      EXPECT_LT(took, std::chrono::seconds(5));
    } else {
      EXPECT_EQ(reply->body.size(), game.size());
      EXPECT_EQ(reply->body, game);
    }
    EXPECT_NE(service.log().find("draining"), std::string::npos);
  }
}

TEST(Operations, AccountCommandsSayWhatTheyDidAndADisabledPlayerIsRefusedLikeAWrongPassword) {
  ServiceFixture service;
  service.add_player("Alice", "correct horse");
  service.add_player("Bob", "battery staple");
  const std::string data = "--data=" + service.data().string();
  const std::string alice_ticket = sign_in(service, "Alice", "correct horse");
  ASSERT_FALSE(alice_ticket.empty());

  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string out;
    std::string err;
  };
  // The cases run in this order on one store: the second list shows the disabling done just before
  // it. A name that is well formed but unknown exits with 1, a malformed one like "Al-ice" with 2.
  const std::vector<Case> cases = {
      {{data, "list-players"}, "", 0, "Alice\tenabled\nBob\tenabled\n", ""},
      {{data, "disable-player", "Alice"}, "", 0, "disabled player Alice\n", ""},
      {{data, "list-players"}, "", 0, "Alice\tdisabled\nBob\tenabled\n", ""},
      {{data, "disable-player", "Carol"}, "", 1, "", "quillmere-service: no player Carol\n"},
      {{data, "enable-player", "Carol"}, "", 1, "", "quillmere-service: no player Carol\n"},
      {{data, "disable-player", "Al-ice"}, "", 2, "", "quillmere-service: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const Outcome result = command(c.arguments, c.input);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.out, c.out);
    // The expected error is compared as a prefix, so the malformed name can be given with just the
    // program's name while the rest of the wording stays open.
    EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
  }

  // Disabled: the same answer as a wrong password, and the ticket from before is no longer good.
  auto https = Https::open(service.port());
  ASSERT_TRUE(https);
  const auto disabled = https->request("POST", "/session", login("Alice", "correct horse"));
  const auto wrong = https->request("POST", "/session", login("Bob", "wrong staple"));
  ASSERT_TRUE(disabled && wrong);
  EXPECT_EQ(disabled->status, 401);
  EXPECT_EQ(disabled->status, wrong->status);
  // Status, body and content type are all compared with those of a wrong password, so that someone
  // trying passwords cannot learn that the account exists but is disabled.
  EXPECT_EQ(disabled->body, wrong->body);
  EXPECT_EQ(disabled->headers.at("content-type"), wrong->headers.at("content-type"));
  service.publish("game", "launcher");
  // The ticket is refused by the server that issued it, though the account was disabled by a
  // separate process: the running service must notice the change without a restart.
  EXPECT_EQ(https->request("GET", "/releases/macos-arm64.json", {}, bearer(alice_ticket))->status,
            401);

  EXPECT_EQ(command({data, "enable-player", "Alice"}).out, "enabled player Alice\n");
  EXPECT_FALSE(sign_in(service, "Alice", "correct horse").empty());

  const Outcome reset = command({data, "reset-password", "Bob"}, "new battery staple\n");
  EXPECT_EQ(reset.status, 0) << reset.err;
  EXPECT_EQ(reset.out, "set a new password for player Bob\n");
  // Both passwords are tried after the reset, because accepting the new one alone would not show
  // that the old one has stopped working.
  EXPECT_TRUE(sign_in(service, "Bob", "battery staple").empty());
  EXPECT_FALSE(sign_in(service, "Bob", "new battery staple").empty());
  const Outcome short_password = command({data, "reset-password", "Bob"}, "short\n");
  EXPECT_EQ(short_password.status, 1);
  EXPECT_TRUE(short_password.err.starts_with("quillmere-service: not a valid password"));
  // A refused reset must leave the account as it was, so the password set before the refusal still
  // signs in.
  EXPECT_FALSE(sign_in(service, "Bob", "new battery staple").empty());
  EXPECT_EQ(command({data, "reset-password", "Carol"}, "new battery staple\n").err,
            "quillmere-service: no player Carol\n");

  EXPECT_EQ(command({data, "remove-player", "Bob"}).out, "removed player Bob\n");
  // Removing the same player again is an error and not a silent success, so a script can tell that
  // it named nobody.
  EXPECT_EQ(command({data, "remove-player", "Bob"}).status, 1);
  EXPECT_EQ(command({data, "list-players"}).out, "Alice\tenabled\n");
  int status = 0;
  EXPECT_TRUE(sign_in(service, "Bob", "new battery staple", &status).empty());
  EXPECT_EQ(status, 401);
}

// quillmere-service ARGUMENTS on a terminal, `lines` typed one after the other once the program
// asks; everything the terminal showed.
Outcome command_on_terminal(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& lines) {
  std::vector<std::string> all{quillmere::test::service_executable().string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int terminal = -1;
  // forkpty gives the child a new terminal as its standard input, output and error, so the service
  // takes this for a person at a keyboard. Both output streams arrive mixed on `terminal`, which
  // is why the outcome's err stays empty.
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  std::string shown;
  // More of what the terminal shows; false at the program's end or after 10 s of silence.
  const auto read_more = [&] {
    pollfd ready{.fd = terminal, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 10000) != 1) return false;
    char buffer[256];
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    // On Linux, reading the terminal after its last user has gone fails with EIO rather than
    // giving 0, so an error counts as the end just like 0 does.
    if (got <= 0) return false;
    shown.append(buffer, static_cast<std::size_t>(got));
    return true;
  };
  std::size_t seen = 0;
  for (const std::string& line : lines) {
    // Each line goes in once its question is on the screen, as a person would type it.
    while (shown.find(": ", seen) == std::string::npos && read_more()) {
    }
    // The next search starts behind everything shown so far, so the ": " of the question just
    // answered is not taken for the next one. For two passwords the second line waits for the
    // second question.
    seen = shown.size();
    const std::string typed = line + "\n";
    if (::write(terminal, typed.data(), typed.size()) < 0) break;
  }
  while (read_more()) {
  }
  // A program still waiting for input by now never gets it: end it rather than wait for good.
  int status = 0;
  const auto end = Clock::now() + std::chrono::seconds(10);
  // WNOHANG looks without waiting, so this loop can keep its own limit of 10 s. After SIGKILL the
  // blocking waitpid collects the process, and the status turns into -1 because it did not exit by
  // itself.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(terminal);
  return {.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1, .out = shown, .err = {}};
}

// On a terminal the new password is asked twice and never shown; from a pipe it is read as before.
TEST(Operations, APasswordTypedOnATerminalIsNotShownAndAskedTwice) {
  ServiceFixture service;
  const std::string data = "--data=" + service.data().string();
  const Outcome added =
      command_on_terminal({data, "add-player", "Alice"}, {"correct horse", "correct horse"});
  EXPECT_EQ(added.status, 0) << added.out;
  // A terminal echoes what is typed unless the program turns that off, and the echo would land in
  // `out`. Not finding the password therefore shows that echo was off while it was typed.
  EXPECT_EQ(added.out.find("correct horse"), std::string::npos) << added.out;
  EXPECT_NE(added.out.find("added player Alice"), std::string::npos) << added.out;
  EXPECT_FALSE(sign_in(service, "Alice", "correct horse").empty());

  const Outcome differ =
      command_on_terminal({data, "reset-password", "Alice"}, {"battery staple", "battery stapel"});
  EXPECT_EQ(differ.status, 1);
  EXPECT_NE(differ.out.find("the two passwords differ; player Alice is unchanged"),
            std::string::npos)
      << differ.out;
  EXPECT_EQ(differ.out.find("battery"), std::string::npos) << differ.out;
  EXPECT_FALSE(sign_in(service, "Alice", "correct horse").empty());

  const Outcome reset =
      command_on_terminal({data, "reset-password", "Alice"}, {"battery staple", "battery staple"});
  EXPECT_EQ(reset.status, 0) << reset.out;
  EXPECT_FALSE(sign_in(service, "Alice", "battery staple").empty());
  // One line is enough here: standard input is a file and no terminal, so the service does not ask
  // for the password a second time.
  EXPECT_EQ(command({data, "reset-password", "Alice"}, "from a pipe\n").status, 0);
  EXPECT_FALSE(sign_in(service, "Alice", "from a pipe").empty());
}

// What an operator reads: help within the terminal's width with each value's type once, a
// mistyped command with the one meant, a token file that cannot be read with the system's reason.
TEST(Operations, HelpAndMistakesReadWell) {
  ::setenv("COLUMNS", "72", 1);
  // The child inherits COLUMNS from this process, so it is set around this one call and taken away
  // again before other commands run.
  const Outcome help = command({"--help"});
  ::unsetenv("COLUMNS");
  EXPECT_EQ(help.status, 0);
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    // Only a word that cannot be broken (a default that is a long path) may pass the width.
    const auto first = line.find_first_not_of(' ');
    // A line with no space after its first word holds a single word and is let through whatever
    // its length. So "    /a/very/long/path" passes, while "    two words" is measured.
    if (first != std::string::npos && line.find(' ', first) == std::string::npos) continue;
    EXPECT_LE(line.size(), 72u) << line;
  }
  for (const char* doubled :
       {"HOST:PORT:", "PORT:[HOST", "CIDR:CIDR", "=[]", ":INT", ":UINT", ":{json", "TEXT:"}) {
    EXPECT_EQ(help.out.find(doubled), std::string::npos) << doubled << " in\n" << help.out;
  }
  EXPECT_NE(help.out.find("--listen HOST:PORT|unix:PATH (default 127.0.0.1:8443)"),
            std::string::npos);
  EXPECT_NE(help.out.find("--trusted-proxy CIDR ..."), std::string::npos);

  const Outcome mistyped = command({"add-plaer", "Alice"});
  // A mistake on the command line exits with 2, whereas the unreadable token file further down, on
  // a command line that is itself correct, exits with 1.
  EXPECT_EQ(mistyped.status, 2);
  EXPECT_EQ(mistyped.err,
            "quillmere-service: unknown command 'add-plaer'; did you mean 'add-player'?\n"
            "Try 'quillmere-service --help' for more information.\n");

  TempFolder folder("quillmere-token");
  const auto missing = folder / "no-token";
  const Outcome no_token =
      command({"--listen", "127.0.0.1:0", "--data", folder.path().string(), "--releases",
               folder.path().string(), "--game-server-token-file", missing.string()});
  EXPECT_EQ(no_token.status, 1);
  EXPECT_EQ(no_token.err, "quillmere-service: cannot read the game server token file " +
                              missing.string() + ": No such file or directory\n");
}

TEST(Operations, GameServersCheckATicketWithTheirToken) {
  TempFolder folder("quillmere-tickets");
  write_file(folder / "token", std::string(TOKEN) + "\n");
  // A lifetime of 2 s is long enough to check the ticket while it is good and short enough to wait
  // for its end in the same test.
  ServiceFixture service({.arguments = {"--admin-listen", "127.0.0.1:0", "--game-server-token-file",
                                        (folder / "token").string(), "--ticket-lifetime", "2"}});
  service.add_player("Alice", "correct horse");
  const int admin = admin_port(service);
  ASSERT_NE(admin, 0) << service.log();
  const std::string ticket = sign_in(service, "Alice", "correct horse");
  ASSERT_FALSE(ticket.empty());

  const auto good = check_ticket(admin, ticket);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  const Json answer = Json::parse(good->body);
  EXPECT_EQ(answer["username"], "Alice");
  // The service counts whole seconds, so 2 are left when sign-in and check fall into the same
  // second and 1 when a second has begun in between. Both are right.
  EXPECT_GE(answer["expires_in"].get<int>(), 1);
  EXPECT_LE(answer["expires_in"].get<int>(), 2);

  EXPECT_EQ(check_ticket(admin, std::string(64, '0'))->status, 404);
  // One token that is quite different, one with a letter too many and one without its first
  // letter: the last two would pass a comparison that looks at just a part of the token.
  for (const std::string& token : {std::string("wrong-token-0123456789abcdef"),
                                   std::string(TOKEN) + "x", std::string(TOKEN).substr(1)}) {
    EXPECT_EQ(check_ticket(admin, ticket, token)->status, 401) << token;
  }
  EXPECT_EQ(admin_request(admin, "POST", "/tickets/check", Json{{"ticket", ticket}}.dump())->status,
            401);
  EXPECT_EQ(check_ticket(admin, "short")->status, 400);
  EXPECT_EQ(admin_request(admin, "POST", "/tickets/check", "not json", bearer(TOKEN))->status, 400);

  // Waits 100 ms longer than the lifetime. The expired ticket then gets 404, the same answer as
  // one that was never issued.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(check_ticket(admin, ticket)->status, 404);  // expired

  const std::string metrics = admin_request(admin, "GET", "/metrics")->body;
  // The totals add up from the checks above: 1 valid; 2 unknown, for the ticket of zeros and the
  // expired one; 4 refused, for the three wrong tokens and the request without any. The two
  // malformed requests answered with 400 are in none of these.
  EXPECT_NE(metrics.find("quillmere_ticket_checks_total{result=\"valid\"} 1\n"), std::string::npos);
  EXPECT_NE(metrics.find("quillmere_ticket_checks_total{result=\"unknown\"} 2\n"),
            std::string::npos);
  EXPECT_NE(metrics.find("quillmere_ticket_checks_total{result=\"refused\"} 4\n"),
            std::string::npos);
}

// The check a web server in front of the releases asks before it serves a file from disk: a
// refusal says that it has no body, so the web server can ask its next check on the same
// connection rather than read this one to its end.
TEST(Operations, TheReleaseTicketCheckAnswersWithoutABodyOnAKeptConnection) {
  ServiceFixture service;
  service.add_player("Alice", "correct horse");
  const std::string ticket = sign_in(service, "Alice", "correct horse");
  ASSERT_FALSE(ticket.empty());
  auto https = Https::open(service.port());
  ASSERT_TRUE(https);
  // The refusal and the pass are asked for twice on one connection. If either answer left bytes
  // behind or made the service hang up, a later request in the loop would fail.
  for (int round = 0; round < 2; ++round) {
    const auto refused = https->request("GET", "/auth/release", {}, bearer(std::string(64, '0')));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    const auto length = refused->headers.find("content-length");
    // The word "none" stands in when the header is missing, so the test reports a readable
    // difference and does not follow the end iterator.
    EXPECT_EQ(length == refused->headers.end() ? "none" : length->second, "0");
    const auto passed = https->request("GET", "/auth/release", {}, bearer(ticket));
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->status, 204);
    // HTTP does not allow Content-Length on a 204, which has no body by definition.
    EXPECT_FALSE(passed->headers.contains("content-length"));
  }
}

TEST(Operations, ABackupDuringRegistrationsHoldsEveryAcknowledgedAccount) {
  ServiceFixture service;
  TempFolder folder("quillmere-backup");
  const auto copy = folder / "players.backup.sqlite3";
  constexpr int players = 50;
  std::mutex mutex;
  std::vector<std::pair<std::string, Clock::time_point>> acknowledged;
  std::vector<std::thread> threads;
  for (int i = 0; i < players; ++i) {
    threads.emplace_back([&, i] {
      // Ten addresses, five accounts each: within the limit of accounts per address.
      const std::string source = "127.0.4." + std::to_string(1 + i / 5);
      const std::string name = "player_" + std::to_string(i);
      auto https = Https::open(service.port(), source.c_str());
      if (!https) return;
      const auto reply = https->request("POST", "/register", login(name, "long enough " + name));
      if (!reply || reply->status != 200) return;
      // Taken only after the answer has been read, so the 50 requests themselves run side by side
      // and just the bookkeeping is in turn.
      const std::lock_guard lock(mutex);
      acknowledged.emplace_back(name, Clock::now());
    });
  }
  // Starts the backup in the middle of the registrations: at least 10 accounts must be in it, and
  // others may still be on their way.
  eventually(
      [&] {
        const std::lock_guard lock(mutex);
        return acknowledged.size() >= 10;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(2));
  const auto backup_started = Clock::now();
  const Outcome backup = command({"--data=" + service.data().string(), "backup", copy.string()});
  // Joined before the first ASSERT, since an early return with running threads would end the
  // program. From here on `acknowledged` can be read without the lock.
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(backup.status, 0) << backup.err;
  EXPECT_TRUE(backup.out.starts_with("backed up the store to " + copy.string()));
  // All 50 registrations must have succeeded, so a backup must not make the service turn a player
  // away while it runs.
  ASSERT_EQ(acknowledged.size(), static_cast<std::size_t>(players));
  // Reading and writing for the owner alone: the copy holds the same accounts as the store itself.
  EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::vector<std::string> integrity;
  std::set<std::string> names;
  // Captures nothing, because only such a lambda converts to the plain function pointer that
  // sqlite3_exec takes; the vector comes in through `into`. SQLite passes a null pointer for NULL,
  // and returning 0 asks for the next row.
  auto collect = [](void* into, int, char** values, char**) {
    static_cast<std::vector<std::string>*>(into)->emplace_back(values[0] ? values[0] : "");
    return 0;
  };
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA integrity_check", collect, &integrity, nullptr), SQLITE_OK);
  std::vector<std::string> listed;
  ASSERT_EQ(sqlite3_exec(db, "SELECT name FROM players", collect, &listed, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // integrity_check gives the single row "ok" for a sound database and one row for each problem
  // otherwise.
  EXPECT_EQ(integrity, std::vector<std::string>{"ok"});
  names.insert(listed.begin(), listed.end());
  std::size_t before = 0;
  for (const auto& [name, when] : acknowledged) {
    // The time was taken after the answer arrived, so an account with an earlier time was
    // certainly confirmed before the backup began and has to be in it. Later ones may or may not
    // be there, and the test leaves them out.
    if (when >= backup_started) continue;
    ++before;
    EXPECT_TRUE(names.contains(name)) << name;
  }
  // Without this the loop could pass with nothing to check; it also shows that the wait for 10
  // accounts did not run out.
  EXPECT_GE(before, 10u);

  // The copy is a store the service opens: a restore puts it back in place.
  std::filesystem::create_directories(folder / "restored");
  std::filesystem::copy_file(copy, folder / "restored" / "players.sqlite3");
  const Outcome listed_from_copy =
      command({"--data=" + (folder / "restored").string(), "list-players"});
  EXPECT_EQ(listed_from_copy.status, 0) << listed_from_copy.err;
  // list-players prints one line for each player, so counting the newlines gives the number of
  // accounts, to be compared with what SQLite read from the copy.
  EXPECT_EQ(static_cast<std::size_t>(
                std::count(listed_from_copy.out.begin(), listed_from_copy.out.end(), '\n')),
            names.size());
}

// ---- release operations ------------------------------------------------------------------------

// The seconds a metrics line gives for one feed, or -1e18 when there is no such line.
double feed_seconds(const std::string& metrics, std::string_view feed) {
  const std::string prefix = "quillmere_feed_expiry_seconds{feed=\"" + std::string(feed) + "\"} ";
  const std::size_t at = metrics.find(prefix);
  // A value far outside any tolerance used below, so a missing line fails the comparison instead
  // of passing for a feed that has just expired.
  if (at == std::string::npos) return -1e18;
  return std::stod(metrics.substr(at + prefix.size()));
}

TEST(Operations, FeedExpiryIsInTheMetricsReadinessWarnsAndRefreshEndsTheWarning) {
  ServiceFixture service({.arguments = {"--admin-listen", "0"}});
  const int admin = admin_port(service);
  ASSERT_NE(admin, 0) << service.log();
  const std::uint64_t now = launcher::updates::utc_now();
  constexpr std::uint64_t DAY = 86400;
  // One release is signed three times with different ends: the live feed has 10 days left, the
  // staged one 2 days, and the beta channel's ended a minute ago.
  auto release = quillmere::test::sample_release();
  release.expires = now + 10 * DAY;
  write_file(service.releases() / "macos-arm64.json", quillmere::test::signed_feed(release));
  release.revision = 2;
  release.expires = now + 2 * DAY;
  write_file(service.releases() / "macos-arm64.staged.json", quillmere::test::signed_feed(release));
  std::filesystem::create_directories(service.releases() / "channels/beta");
  release.expires = now - 60;
  write_file(service.releases() / "channels/beta/macos-arm64.json",
             quillmere::test::signed_feed(release));

  const auto metrics = admin_request(admin, "GET", "/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("# TYPE quillmere_feed_expiry_seconds gauge\n"), std::string::npos);
  // The service works the seconds out when it is asked, some time after `now` was read. The 120 s
  // allow for that and are small next to 10 days, or 864000 s.
  EXPECT_NEAR(feed_seconds(metrics->body, "macos-arm64.json"), 10.0 * DAY, 120);
  EXPECT_NEAR(feed_seconds(metrics->body, "macos-arm64.staged.json"), 2.0 * DAY, 120);
  EXPECT_NEAR(feed_seconds(metrics->body, "channels/beta/macos-arm64.json"), -60, 120);
  const auto ready = admin_request(admin, "GET", "/readyz");
  ASSERT_TRUE(ready);
  // An expiring or expired feed makes a warning but not a failure: the status stays 200, so a
  // service that can still answer is not taken out of use.
  EXPECT_EQ(ready->status, 200);
  EXPECT_TRUE(ready->body.starts_with("ready\nwarning: ")) << ready->body;
  EXPECT_NE(ready->body.find("channels/beta/macos-arm64.json has expired"), std::string::npos);
  EXPECT_NE(ready->body.find("macos-arm64.staged.json expires in "), std::string::npos);
  // With 10 days left the live feed is not mentioned. The search text cannot match the other two:
  // one name goes on with ".staged.json", and the expired one is followed by "has expired".
  EXPECT_EQ(ready->body.find("macos-arm64.json expires"), std::string::npos) << ready->body;

  // The scheduled job: every feed re-signed for 90 days, and readiness has nothing to say.
  release::RefreshOptions refresh;
  refresh.key = quillmere::test::dev_release_key();
  refresh.releases = service.releases();
  const auto refreshed = release::refresh(refresh);
  ASSERT_TRUE(refreshed) << refreshed.error();
  // All three feeds are found and signed again: the live one, the staged one and the one in the
  // channel's folder. The running service shows the new ends at the next question, without a
  // reload.
  EXPECT_EQ(refreshed->size(), 3u);
  EXPECT_EQ(admin_request(admin, "GET", "/readyz")->body, "ready\n");
  const auto after = admin_request(admin, "GET", "/metrics");
  EXPECT_NEAR(feed_seconds(after->body, "channels/beta/macos-arm64.json"), 90.0 * DAY, 120);
}

// The defaults make a report that the service takes. Tests change the stage or the reason, or edit
// the finished JSON text, so a refusal comes from that one change.
std::string report_body(std::string_view stage = "download",
                        std::string_view reason = "download_interrupted") {
  return quillmere::report_json({.stage = std::string(stage),
                                 .reason = std::string(reason),
                                 .revision = 3,
                                 .launcher_build = 6,
                                 .platform = "macos-arm64",
                                 .system = "Darwin 23.1.0",
                                 .bytes = 4096,
                                 .duration_ms = 1200});
}

TEST(Operations, FailureReportsAreCheckedLimitedCountedAndLoggedOnce) {
  ServiceFixture service({.arguments = {"--admin-listen", "0"}});
  service.add_player("Alice", "correct horse");
  service.add_player("Bob", "correct horse");
  const int admin = admin_port(service);
  ASSERT_NE(admin, 0) << service.log();
  const std::string alice = sign_in(service, "Alice", "correct horse");
  const std::string bob = sign_in(service, "Bob", "correct horse");
  ASSERT_FALSE(alice.empty());
  auto https = Https::open(service.port());
  ASSERT_TRUE(https);
  const auto post = [&](std::string_view body, std::string_view ticket) {
    const auto reply = https->request("POST", "/reports", body,
                                      "Content-Type: application/json\r\n" + bearer(ticket));
    return reply ? reply->status : 0;
  };

  EXPECT_EQ(post(report_body(), alice), 204);
  EXPECT_EQ(post(report_body(), std::string(64, 'a')), 401);
  // Eight bodies, one for each thing checked: empty, not JSON, JSON of the wrong kind, an unknown
  // stage, a sentence in place of a reason code, JSON cut short, a field too many, and a correct
  // report padded with blanks beyond REPORT_LIMIT. The last two drop the closing brace and add
  // their own.
  const std::string refused[] = {
      "",
      "not json",
      "[]",
      report_body("unpacking"),
      report_body("feed", "Release unavailable."),
      report_body().substr(0, 40),
      report_body().substr(0, report_body().size() - 1) + ",\"path\":\"/Users/alice/x\"}",
      report_body().substr(0, report_body().size() - 1) +
          std::string(quillmere::REPORT_LIMIT, ' ') + "}"};
  for (const auto& body : refused) EXPECT_EQ(post(body, alice), 400) << body;

  // Twenty an hour for each player: the flood is refused, another player is not.
  for (int i = 1; i < 20; ++i)
    EXPECT_EQ(post(report_body("feed", "release_unavailable"), alice), 204);
  EXPECT_EQ(post(report_body("feed", "release_unavailable"), alice), 429);
  // Bob's report goes over the same connection and from the same address as Alice's, so passing it
  // shows that the limit belongs to the player named by the ticket.
  EXPECT_EQ(post(report_body("verify", "release_verification_failed"), bob), 204);

  const auto metrics = admin_request(admin, "GET", "/metrics");
  ASSERT_TRUE(metrics);
  for (const char* series : {
           "quillmere_client_failures_total{stage=\"download\",reason=\"download_interrupted\","
           "platform=\"macos-arm64\"} 1\n",
           "quillmere_client_failures_total{stage=\"feed\",reason=\"release_unavailable\","
           "platform=\"macos-arm64\"} 19\n",
           "quillmere_client_failures_total{stage=\"verify\",reason=\"release_verification_"
           "failed\","
           "platform=\"macos-arm64\"} 1\n",
           "quillmere_requests_total{route=\"reports\",status=\"400\"} 8\n",
           "quillmere_requests_total{route=\"reports\",status=\"429\"} 1\n",
       }) {
    EXPECT_NE(metrics->body.find(series), std::string::npos) << series << metrics->body;
  }
  // One log line for each report taken, naming the player and the report, nothing else sent.
  ASSERT_TRUE(log_shows(service, "\"player\":\"Bob\""));
  int lines = 0;
  for (const Json& line : log_lines(service)) {
    if (line.value("event", "") != "client_failure") continue;
    ++lines;
    if (line.value("player", "") == "Alice" && line.value("stage", "") == "download") {
      EXPECT_EQ(line.value("reason", ""), "download_interrupted");
      EXPECT_EQ(line.value("revision", 0), 3);
      EXPECT_EQ(line.value("bytes", 0), 4096);
      EXPECT_EQ(line.value("system", ""), "Darwin 23.1.0");
    }
  }
  // 20 lines for Alice and 1 for Bob. The reports answered with 400, 401 and 429 leave no
  // client_failure line.
  EXPECT_EQ(lines, 21);
  EXPECT_EQ(service.log().find(alice), std::string::npos);
}

}  // namespace
