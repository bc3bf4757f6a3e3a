// authenticate, fetch and Artifact::install against a scripted HTTPS server: the statuses, body
// limits and broken answers that the real service never produces.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "jobs.hpp"
#include "scripted_server.hpp"
#include "support/service_fixture.hpp"
#include "support/temp_folder.hpp"
#include "updates/artifact.hpp"
#include "updates/connection.hpp"
#include "updates/feed.hpp"
#include "updates/signin.hpp"

namespace {

using launcher::Message;
using launcher::updates::Artifact;
using launcher::updates::authenticate;
using launcher::updates::Connection;
using launcher::updates::fetch;
using network_test::Answer;
using network_test::ScriptedServer;
using quillmere::test::TempFolder;
namespace message = launcher::message;

const std::string TICKET(64, 'a');
const quillmere::Login ALICE{"Alice", "open sesame"};

Connection connect(const ScriptedServer& server) {
  auto connection = Connection::open(server.origin(), quillmere::test::dev_ca_pem());
  if (!connection) throw std::runtime_error("no connection");
  return std::move(*connection);
}

std::string ticket_json(std::string_view name, std::string_view ticket) {
  return quillmere::write_json(quillmere::GameTicket{std::string(name), std::string(ticket)});
}

std::string sha256_text(std::string_view bytes) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return launcher::updates::sha(std::span(digest.data(), length));
}

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

// The names of what is in `folder`.
std::vector<std::string> names(const TempFolder& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    found.push_back(entry.path().filename().string());
  }
  return found;
}

// Everything the job's channel received so far.
std::vector<launcher::Event> drain(launcher::Receiver& receiver) {
  std::vector<launcher::Event> events;
  while (auto event = receiver.try_receive()) events.push_back(std::move(*event));
  return events;
}

// ---- authenticate -----------------------------------------------------------------------------

struct SignInCase {
  const char* what;
  Answer answer;
  std::expected<quillmere::GameTicket, Message> expected;
};

// A ticket answer padded with an unknown member so that its closing brace is the byte at `end`
// (counted from 1), followed by `after`.
std::string padded_ticket(std::size_t end, std::string_view after) {
  const std::string head = R"({"username":"Alice","ticket":")" + TICKET + R"(","pad":")";
  const std::string tail = "\"}";
  std::string body = head + std::string(end - head.size() - tail.size(), 'x') + tail;
  return body + std::string(after);
}

TEST(ScriptedSignIn, MapsEveryAnswer) {
  const auto ok = quillmere::GameTicket{"Alice", TICKET};
  const auto fails = [](Message m) { return std::unexpected(m); };
  const std::string upper(64, 'F');
  const std::vector<SignInCase> cases = {
      {"200 valid", {.status = 200, .body = ticket_json("Alice", TICKET)}, ok},
      {"201 with a valid ticket",
       {.status = 201, .body = ticket_json("Alice", TICKET)},
       fails(message::SIGN_IN_SERVICE_UNAVAILABLE)},
      {"204 with a valid ticket",
       {.status = 204, .body = ticket_json("Alice", TICKET)},
       fails(message::SIGN_IN_SERVICE_UNAVAILABLE)},
      {"403", {.status = 403}, fails(message::SIGN_IN_SERVICE_UNAVAILABLE)},
      {"404", {.status = 404}, fails(message::SIGN_IN_SERVICE_UNAVAILABLE)},
      {"500 with a valid ticket",
       {.status = 500, .body = ticket_json("Alice", TICKET)},
       fails(message::SIGN_IN_SERVICE_UNAVAILABLE)},
      {"400", {.status = 400}, fails(message::CHECK_USERNAME_AND_PASSWORD)},
      {"401", {.status = 401}, fails(message::CHECK_NAME_CASE_PASSWORD)},
      {"409", {.status = 409}, fails(message::USERNAME_TAKEN)},
      {"429", {.status = 429}, fails(message::TOO_MANY_ATTEMPTS)},
      {"name differing in case",
       {.body = ticket_json("alice", TICKET)},
       fails(message::RELEASE_VERIFICATION_FAILED)},
      {"upper-case ticket kept",
       {.body = ticket_json("Alice", upper)},
       quillmere::GameTicket{"Alice", upper}},
      {"63 digits",
       {.body = ticket_json("Alice", std::string(63, 'a'))},
       fails(message::RELEASE_VERIFICATION_FAILED)},
      {"65 digits",
       {.body = ticket_json("Alice", std::string(65, 'a'))},
       fails(message::RELEASE_VERIFICATION_FAILED)},
      {"a letter past f",
       {.body = ticket_json("Alice", std::string(63, 'a') + "g")},
       fails(message::RELEASE_VERIFICATION_FAILED)},
      {"extra members skipped",
       {.body = R"({"motd":{"a":[1,{"b":[]}]},"ticket":")" + TICKET + R"(","username":"Alice"})"},
       ok},
      {"not JSON", {.body = "<html>hello</html>"}, fails(message::RELEASE_VERIFICATION_FAILED)},
      {"object ends at byte 1024, more after it", {.body = padded_ticket(1024, "garbage")}, ok},
      {"object ends at byte 1025",
       {.body = padded_ticket(1025, "")},
       fails(message::RELEASE_VERIFICATION_FAILED)},
      {"whitespace up to byte 1024, then more",
       {.body = padded_ticket(1000, std::string(24, ' ') + "\n\t more that is never read")},
       ok},
      {"something other than whitespace before byte 1024",
       {.body = padded_ticket(1000, " x")},
       fails(message::RELEASE_VERIFICATION_FAILED)},
      {"body cut off mid-way",
       {.body = ticket_json("Alice", TICKET) + std::string(100, ' '), .cut_after = 40},
       fails(message::RELEASE_VERIFICATION_FAILED)},
  };

  ScriptedServer server;
  Connection connection = connect(server);
  for (const SignInCase& c : cases) {
    SCOPED_TRACE(c.what);
    server.script("/session", c.answer);
    EXPECT_EQ(authenticate(connection, ALICE, launcher::Account::Existing), c.expected);
  }
}

TEST(ScriptedSignIn, PostsTheCompactLoginAsJsonToSessionOrRegister) {
  ScriptedServer server;
  server.script("/session", {.status = 409});
  server.script("/register", {.body = ticket_json("Alice", TICKET)});
  Connection connection = connect(server);

  // A 409 to a sign-in means the same as to an account creation.
  EXPECT_EQ(authenticate(connection, ALICE, launcher::Account::Existing),
            std::unexpected(message::USERNAME_TAKEN));
  EXPECT_EQ(authenticate(connection, ALICE, launcher::Account::Create),
            (quillmere::GameTicket{"Alice", TICKET}));

  for (const char* path : {"/session", "/register"}) {
    const auto seen = server.last(path);
    ASSERT_TRUE(seen) << path;
    EXPECT_EQ(seen->method, "POST");
    EXPECT_EQ(seen->content_type, "application/json");
    EXPECT_EQ(seen->body, R"({"username":"Alice","password":"open sesame"})");
    EXPECT_EQ(seen->authorization, "");
  }
}

TEST(ScriptedSignIn, RedirectIsUnavailableAndItsTargetNeverAsked) {
  ScriptedServer server;
  server.script("/session",
                {.status = 302, .headers = {{"Location", server.origin() + "/target"}}});
  server.script("/target", {.body = ticket_json("Alice", TICKET)});
  server.script("/releases/macos-arm64.json",
                {.status = 302, .headers = {{"Location", server.origin() + "/target"}}});
  Connection connection = connect(server);

  EXPECT_EQ(authenticate(connection, ALICE, launcher::Account::Existing),
            std::unexpected(message::SIGN_IN_SERVICE_UNAVAILABLE));
  EXPECT_EQ(fetch(connection, TICKET, "macos-arm64.json"),
            std::unexpected(message::RELEASE_UNAVAILABLE));
  EXPECT_EQ(server.hits("/target"), 0);
}

// ---- fetch ------------------------------------------------------------------------------------

TEST(ScriptedFetch, StatusesAndTheFeedLimit) {
  ScriptedServer server;
  Connection connection = connect(server);
  const std::string at_limit = pattern_bytes(8192);
  const std::string over_limit = pattern_bytes(8193);
  struct Case {
    const char* what;
    Answer answer;
    std::expected<std::vector<std::uint8_t>, Message> expected;
  };
  const auto fails = [](Message m) { return std::unexpected(m); };
  const std::vector<Case> cases = {
      {"8192 bytes, unchanged",
       {.body = at_limit},
       std::vector<std::uint8_t>(at_limit.begin(), at_limit.end())},
      {"empty body", {.body = ""}, std::vector<std::uint8_t>{}},
      {"8193 bytes", {.body = over_limit}, fails(message::RELEASE_VERIFICATION_FAILED)},
      {"401", {.status = 401}, fails(message::SESSION_EXPIRED_SIGN_IN_AGAIN)},
      {"403", {.status = 403}, fails(message::SESSION_EXPIRED_SIGN_IN_AGAIN)},
      {"204", {.status = 204}, fails(message::RELEASE_UNAVAILABLE)},
      {"304", {.status = 304}, fails(message::RELEASE_UNAVAILABLE)},
      {"500 with a body", {.status = 500, .body = "oops"}, fails(message::RELEASE_UNAVAILABLE)},
      {"cut off mid-way",
       {.body = at_limit, .cut_after = 4000},
       fails(message::DOWNLOAD_INTERRUPTED)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.script("/releases/macos-arm64.json", c.answer);
    EXPECT_EQ(fetch(connection, TICKET, "macos-arm64.json"), c.expected);
  }
  const auto seen = server.last("/releases/macos-arm64.json");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->method, "GET");
  EXPECT_EQ(seen->authorization, "Bearer " + TICKET);
}

// ---- Artifact::install ------------------------------------------------------------------------

struct InstallRun {
  std::expected<std::filesystem::path, Message> result;
  std::vector<launcher::Event> events;
};

InstallRun install(ScriptedServer& server, const Artifact& artifact, const TempFolder& root) {
  Connection connection = connect(server);
  auto [sender, receiver] = launcher::channel();
  InstallRun run{launcher::updates::install(artifact, root.path(), connection, TICKET, sender,
                                            launcher::label::DOWNLOADING_GAME),
                 {}};
  run.events = drain(receiver);
  return run;
}

std::vector<float> fractions(const std::vector<launcher::Event>& events) {
  std::vector<float> found;
  for (const auto& event : events) {
    const auto* progress = std::get_if<launcher::event::Progress>(&event);
    if (progress == nullptr) continue;
    EXPECT_EQ(progress->label, launcher::label::DOWNLOADING_GAME);
    found.push_back(progress->fraction);
  }
  return found;
}

TEST(ScriptedInstall, ReportsEvery65536BytesAndAtTheEnd) {
  const std::string bytes = pattern_bytes(200000);
  const Artifact artifact{sha256_text(bytes), bytes.size()};
  ScriptedServer server;
  server.script("/releases/" + artifact.sha256 + ".bin", {.body = bytes});
  TempFolder root("quillmere-root");

  const InstallRun run = install(server, artifact, root);
  ASSERT_EQ(run.result, root.path() / artifact.sha256);
  const auto at = [](float received) { return received / 200000.0f; };
  EXPECT_EQ(fractions(run.events),
            (std::vector<float>{at(65536), at(131072), at(196608), at(200000)}));
  EXPECT_EQ(server.last("/releases/" + artifact.sha256 + ".bin")->authorization,
            "Bearer " + TICKET);
}

TEST(ScriptedInstall, ASmallArtifactReportsOnceAtOne) {
  const std::string bytes = pattern_bytes(100);
  const Artifact artifact{sha256_text(bytes), bytes.size()};
  ScriptedServer server;
  server.script("/releases/" + artifact.sha256 + ".bin", {.body = bytes});
  TempFolder root("quillmere-root");

  const InstallRun run = install(server, artifact, root);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(fractions(run.events), std::vector<float>{1.0f});
}

// The install root is watched while the download fails: no file may even be created there.
TEST(ScriptedInstall, RefusedDownloadsWriteNothing) {
  const std::string bytes = pattern_bytes(150000);
  const Artifact artifact{sha256_text(bytes), bytes.size()};
  const std::string path = "/releases/" + artifact.sha256 + ".bin";
  struct Case {
    const char* what;
    Answer answer;
    Message expected;
  };
  std::string wrong = bytes;
  wrong[70000] ^= 1;
  const std::vector<Case> cases = {
      {"one byte longer", {.body = bytes + "x"}, message::RELEASE_VERIFICATION_FAILED},
      {"one byte shorter", {.body = bytes.substr(1)}, message::RELEASE_VERIFICATION_FAILED},
      {"wrong content", {.body = wrong}, message::RELEASE_VERIFICATION_FAILED},
      {"cut off mid-way", {.body = bytes, .cut_after = 70000}, message::DOWNLOAD_INTERRUPTED},
      {"401", {.status = 401}, message::SESSION_EXPIRED_SIGN_IN_AGAIN},
      {"403", {.status = 403}, message::SESSION_EXPIRED_SIGN_IN_AGAIN},
      {"204", {.status = 204}, message::RELEASE_UNAVAILABLE},
      {"404", {.status = 404}, message::RELEASE_UNAVAILABLE},
  };
  ScriptedServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.script(path, c.answer);
    TempFolder root("quillmere-root");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, root.path().c_str(), IN_CREATE | IN_MOVED_TO), 0);

    EXPECT_EQ(install(server, artifact, root).result, std::unexpected(c.expected));

    char buffer[4096];
    EXPECT_LE(::read(watch, buffer, sizeof buffer), 0) << "something was created in the root";
    ::close(watch);
    EXPECT_TRUE(names(root).empty());
  }
}

TEST(ScriptedInstall, UpperCaseDigestNeverMatches) {
  const std::string bytes = pattern_bytes(1000);
  std::string upper = sha256_text(bytes);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Artifact artifact{upper, bytes.size()};
  ScriptedServer server;
  server.script("/releases/" + upper + ".bin", {.body = bytes});
  TempFolder root("quillmere-root");

  EXPECT_EQ(install(server, artifact, root).result,
            std::unexpected(message::RELEASE_VERIFICATION_FAILED));
  EXPECT_TRUE(names(root).empty());
}

// ---- slow links ------------------------------------------------------------------------------

// The shipped limits, which the tests below shorten so that they run in seconds.
TEST(SlowLinks, ShippedLimits) {
  const launcher::updates::Limits shipped;
  EXPECT_EQ(shipped.connect, std::chrono::seconds(8));
  EXPECT_EQ(shipped.exchange, std::chrono::seconds(120));
  EXPECT_EQ(shipped.stall_bytes, 1024);
  EXPECT_EQ(shipped.stall_window, std::chrono::seconds(30));
  EXPECT_EQ(shipped.download, std::chrono::hours(6));
}

// An exchange limit of one second, a stall limit of 1024 bytes a second over one second.
constexpr launcher::updates::Limits SHORT{.connect = std::chrono::seconds(8),
                                          .exchange = std::chrono::seconds(1),
                                          .stall_bytes = 1024,
                                          .stall_window = std::chrono::seconds(1),
                                          .download = std::chrono::seconds(60)};

std::expected<std::filesystem::path, Message> install_slowly(ScriptedServer& server,
                                                             const Artifact& artifact,
                                                             const TempFolder& root) {
  auto connection = Connection::open(server.origin(), quillmere::test::dev_ca_pem(), SHORT);
  if (!connection) return std::unexpected(connection.error());
  auto [sender, receiver] = launcher::channel();
  return launcher::updates::install(artifact, root.path(), *connection, TICKET, sender,
                                    launcher::label::DOWNLOADING_GAME);
}

TEST(SlowLinks, ASteadyDownloadLongerThanTheExchangeLimitInstalls) {
  const std::string bytes = pattern_bytes(450 * 1024);  // 1.5 s at 300 KiB/s
  const Artifact artifact{sha256_text(bytes), bytes.size()};
  ScriptedServer server;
  server.script("/releases/" + artifact.sha256 + ".bin", {.body = bytes, .pace = 300 * 1024});
  TempFolder root("quillmere-root");

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(install_slowly(server, artifact, root), root.path() / artifact.sha256);
  // It really took longer than the exchange limit.
  EXPECT_GT(std::chrono::steady_clock::now() - started, SHORT.exchange);
}

TEST(SlowLinks, AStalledBodyIsInterruptedAndWritesNothing) {
  const std::string bytes = pattern_bytes(300000);
  const Artifact artifact{sha256_text(bytes), bytes.size()};
  ScriptedServer server;
  server.script("/releases/" + artifact.sha256 + ".bin", {.body = bytes, .stall_after = 70000});
  TempFolder root("quillmere-root");

  EXPECT_EQ(install_slowly(server, artifact, root), std::unexpected(message::DOWNLOAD_INTERRUPTED));
  EXPECT_TRUE(names(root).empty());
}

// Parallel downloads that are called off (another thread's failure) end at once, a stalled one
// too: dropped, not waited out to the stall limit and reported.
TEST(SlowLinks, CalledOffParallelDownloadsDropAStalledTransfer) {
  using launcher::updates::BodyRead;
  using launcher::updates::Bound;
  using launcher::updates::Request;
  ScriptedServer server;
  server.script("/releases/stalled.bin", {.body = pattern_bytes(300000), .stall_after = 70000});
  Connection connection = connect(server);
  bool asked = false;
  std::size_t received = 0;
  int ended = 0;
  const auto sent = connection.send_parallel(
      1,
      [&]() -> std::optional<Request> {
        if (std::exchange(asked, true)) return std::nullopt;
        return Request{.url = server.origin() + "/releases/stalled.bin",
                       .bound = Bound::Download,
                       .wants_body = [](long status) { return status == 200; },
                       .on_body =
                           [&](std::span<const std::uint8_t> piece) {
                             received += piece.size();
                             return BodyRead::More;
                           }};
      },
      [&](const Request&, const auto&) {
        ++ended;
        return true;
      },
      [&] { return received >= 70000; });
  EXPECT_TRUE(sent);
  EXPECT_EQ(received, 70000u);
  EXPECT_EQ(ended, 0) << "the stalled transfer was waited out instead of dropped";
}

// The feed stays a small exchange: a feed that trickles in past the exchange limit fails.
TEST(SlowLinks, TheFeedKeepsTheExchangeLimit) {
  ScriptedServer server;
  server.script("/releases/macos-arm64.json", {.body = std::string(8000, ' '), .pace = 4000});
  auto connection = Connection::open(server.origin(), quillmere::test::dev_ca_pem(), SHORT);
  ASSERT_TRUE(connection);
  EXPECT_EQ(fetch(*connection, TICKET, "macos-arm64.json"),
            std::unexpected(message::DOWNLOAD_INTERRUPTED));
}

}  // namespace
