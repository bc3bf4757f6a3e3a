// authenticate, fetch and Artifact::install against the real quillmere-service over loopback
// HTTPS: sign-in, account creation, every refusal the service gives, and a feed and an artifact
// round trip into an install root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "jobs.hpp"
#include "support/files.hpp"
#include "support/service_fixture.hpp"
#include "support/signing.hpp"
#include "support/temp_folder.hpp"
#include "updates/artifact.hpp"
#include "updates/connection.hpp"
#include "updates/feed.hpp"
#include "updates/signin.hpp"

namespace {

using launcher::updates::Artifact;
using launcher::updates::authenticate;
using launcher::updates::Connection;
using launcher::updates::fetch;
using quillmere::test::ServiceFixture;
namespace message = launcher::message;

// Plays the launcher against a service started for the test: ServiceFixture runs the service,
// connect opens a TLS connection that trusts the development CA, authenticate yields a ticket, and
// that ticket opens fetch and install. Results come back as std::expected, so a refusal is
// compared, as std::unexpected, with the message the launcher would show. Each test builds its own
// fixture and adds the accounts it needs. connect throws rather than asserts because gtest's fatal
// assertions need a function that returns void.
Connection connect(const std::string& origin) {
  auto connection = Connection::open(origin, quillmere::test::dev_ca_pem());
  if (!connection) throw std::runtime_error("no connection");
  return std::move(*connection);
}

// The length and the alphabet are both checked: 64 digits stand for 32 bytes, and one upper-case
// letter is enough to fail, which matches the service's refusal of an upper-cased ticket further
// down.
bool hex_ticket(const std::string& ticket) {
  return ticket.size() == 64 && ticket.find_first_not_of("0123456789abcdef") == std::string::npos;
}

using quillmere::test::read_file;

TEST(Service, SignInAndRegister) {
  ServiceFixture service;
  service.add_player("Alice", "correct horse");
  Connection connection = connect(service.localhost_origin());

  const auto signed_in =
      authenticate(connection, {"Alice", "correct horse"}, launcher::Account::Existing);
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_EQ(signed_in->username, "Alice");
  EXPECT_TRUE(hex_ticket(signed_in->ticket));

  // Each sign-in is a new session.
  const auto again =
      authenticate(connection, {"Alice", "correct horse"}, launcher::Account::Existing);
  ASSERT_TRUE(again);
  EXPECT_NE(again->ticket, signed_in->ticket);

  // The spaces at both ends are part of the password. The sign-in below sends the same string
  // again, so trimming it in just one of the two places would show up there.
  const auto created =
      authenticate(connection, {"bob_2", "  spaced out  "}, launcher::Account::Create);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->username, "bob_2");
  EXPECT_TRUE(hex_ticket(created->ticket));
  EXPECT_TRUE(authenticate(connection, {"bob_2", "  spaced out  "}, launcher::Account::Existing));
  // Names keep their case: "Bob_2" is a different, free name.
  EXPECT_TRUE(authenticate(connection, {"Bob_2", "another one"}, launcher::Account::Create));
}

TEST(Service, Refusals) {
  ServiceFixture service;
  service.add_player("Alice", "correct horse");
  Connection connection = connect(service.origin());
  struct Case {
    const char* what;
    quillmere::Login login;
    launcher::Account account;
    launcher::Message expected;
  };
  // Input of the right shape that matches no account gets CHECK_NAME_CASE_PASSWORD, the same
  // answer for a wrong password and an unknown name, so a caller cannot learn which names exist.
  // Input of the wrong shape gets CHECK_USERNAME_AND_PASSWORD. The cases share one service and one
  // address, so new ones must stay below 5 failures for a name and 20 for the address, the limits
  // tested further down.
  const std::vector<Case> cases = {
      {"wrong password",
       {"Alice", "correct horsE"},
       launcher::Account::Existing,
       message::CHECK_NAME_CASE_PASSWORD},
      {"name in another case",
       {"alice", "correct horse"},
       launcher::Account::Existing,
       message::CHECK_NAME_CASE_PASSWORD},
      {"unknown name",
       {"Nobody", "correct horse"},
       launcher::Account::Existing,
       message::CHECK_NAME_CASE_PASSWORD},
      {"taken name",
       {"Alice", "some other pw"},
       launcher::Account::Create,
       message::USERNAME_TAKEN},
      {"name with a hyphen",
       {"Al-ice", "correct horse"},
       launcher::Account::Existing,
       message::CHECK_USERNAME_AND_PASSWORD},
      {"21-byte name",
       {std::string(21, 'a'), "correct horse"},
       launcher::Account::Create,
       message::CHECK_USERNAME_AND_PASSWORD},
      {"empty password",
       {"Alice", ""},
       launcher::Account::Existing,
       message::CHECK_USERNAME_AND_PASSWORD},
      {"password with a tab",
       {"Alice", "correct\thorse"},
       launcher::Account::Existing,
       message::CHECK_USERNAME_AND_PASSWORD},
      {"account password of 7 bytes",
       {"Carol", "1234567"},
       launcher::Account::Create,
       message::CHECK_USERNAME_AND_PASSWORD},
      {"account password of only spaces",
       {"Carol", "          "},
       launcher::Account::Create,
       message::CHECK_USERNAME_AND_PASSWORD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing with std::unexpected fails both when the message differs and when a ticket came
    // back. The refused creations of Carol must also leave no account behind, because the creation
    // after the loop needs the name free.
    EXPECT_EQ(authenticate(connection, c.login, c.account), std::unexpected(c.expected));
  }
  // An 8-byte account password is enough.
  EXPECT_TRUE(authenticate(connection, {"Carol", "12345678"}, launcher::Account::Create));
}

// Two creations of one name at the same moment: the database decides, exactly one wins.
TEST(Service, SimultaneousRegistrationsOfOneNameGiveOneAccount) {
  ServiceFixture service;
  // Sized before the threads start, so each thread writes its own element without a lock and
  // nothing reallocates. A default std::expected holds a value, so an element no thread had
  // written would count as a created account.
  std::vector<std::expected<quillmere::GameTicket, launcher::Message>> results(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // i is captured by value because the loop variable moves on while the thread runs. Each thread
    // opens its own connection, so the requests can reach the service at the same time rather than
    // queue on one.
    threads.emplace_back([&, i] {
      Connection connection = connect(service.origin());
      results[i] = authenticate(connection, {"Racer", "password " + std::to_string(i)},
                                launcher::Account::Create);
    });
  }
  for (std::thread& thread : threads) thread.join();
  int created = 0;
  // The losers must hear that the name is taken, not a general failure. With 4 attempts that means
  // one ticket and three USERNAME_TAKEN, whichever thread comes first.
  for (const auto& result : results) {
    if (result) {
      ++created;
    } else {
      EXPECT_EQ(result.error(), message::USERNAME_TAKEN);
    }
  }
  EXPECT_EQ(created, 1);
}

TEST(Service, TooManyFailuresForANameIsRefusedForAMinute) {
  ServiceFixture service;
  service.add_player("Alice", "correct horse");
  Connection connection = connect(service.origin());
  // Five wrong guesses, 0 to 4, are each still answered as a wrong password; the sixth attempt is
  // the first to be held back. ASSERT stops at the first surprise, since the checks after the loop
  // depend on exactly this count.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(authenticate(connection, {"Alice", "guess " + std::to_string(i)},
                           launcher::Account::Existing),
              std::unexpected(message::CHECK_NAME_CASE_PASSWORD));
  }
  // Even the right password waits now; another player is not held up by Alice's name.
  EXPECT_EQ(authenticate(connection, {"Alice", "correct horse"}, launcher::Account::Existing),
            std::unexpected(message::TOO_MANY_ATTEMPTS));
  EXPECT_TRUE(authenticate(connection, {"Dave", "some password"}, launcher::Account::Create));
}

TEST(Service, TooManyFailuresFromAnAddressAreRefused) {
  ServiceFixture service;
  Connection connection = connect(service.origin());
  // Twenty different names with one failure each keep every name well below its own limit of five,
  // so the refusal after the loop can come from the address alone. It hits account creation too,
  // not just sign-in.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(authenticate(connection, {"Player" + std::to_string(i), "wrong password"},
                           launcher::Account::Existing),
              std::unexpected(message::CHECK_NAME_CASE_PASSWORD));
  }
  EXPECT_EQ(authenticate(connection, {"Fresh", "some password"}, launcher::Account::Create),
            std::unexpected(message::TOO_MANY_ATTEMPTS));
}

// Sign in, fetch and verify the feed, install the game into a root, and check the root: for
// this build's platform and for a launcher built for Linux.
class FeedRoundTrip : public ::testing::TestWithParam<std::string_view> {};

TEST_P(FeedRoundTrip, FeedAndArtifact) {
  const std::string_view platform = GetParam();
  ServiceFixture service;
  service.add_player("Alice", "correct horse");
  // The size is chosen for the progress check below: 300000 bytes are four full steps of 65536
  // (262144 bytes) and a rest of 37856, so five reports.
  const std::string game(300000, 'g');
  const std::string launcher_bytes = "#!/bin/sh\necho newer launcher\n";
  const auto published = service.publish(game, launcher_bytes, 3, 7, "2.1.0", platform);
  Connection connection = connect(service.origin());

  const auto ticket =
      authenticate(connection, {"Alice", "correct horse"}, launcher::Account::Existing);
  ASSERT_TRUE(ticket);
  const std::string name = launcher::updates::feed_name(platform);
  const auto feed = fetch(connection, ticket->ticket, name);
  ASSERT_TRUE(feed) << feed.error();
  // The bytes must arrive exactly as they lie on disk, because the signature is checked over what
  // was fetched.
  EXPECT_EQ(std::string(feed->begin(), feed->end()), read_file(service.releases() / name));
  const auto release = launcher::updates::verify(*feed, quillmere::test::public_key(), platform);
  ASSERT_TRUE(release);
  EXPECT_EQ(*release, published);

  quillmere::test::TempFolder root("quillmere-root");
  auto [sender, receiver] = launcher::channel();
  const auto installed =
      launcher::updates::install(release->game, root.path(), connection, ticket->ticket, sender,
                                 launcher::label::DOWNLOADING_GAME);
  ASSERT_TRUE(installed) << installed.error();
  // The installed file is named after the SHA-256 of its content, so a release with other content
  // gets another path.
  EXPECT_EQ(*installed, root.path() / release->game.sha256);
  EXPECT_EQ(read_file(*installed), game);
  struct stat info {};
  ASSERT_EQ(::stat(installed->c_str(), &info), 0);
  // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits as well, so the check
  // demands read, write and execute for the owner and nothing else at all.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_TRUE(launcher::updates::intact(release->game, *installed));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{release->game.sha256});  // no temporary left behind
  int progress = 0;
  float last = 0;
  // try_receive does not wait, so the loop drains what install has already sent and ends. That
  // also leaves the channel empty for the check after the second install.
  while (auto event = receiver.try_receive()) {
    if (const auto* p = std::get_if<launcher::event::Progress>(&*event)) {
      ++progress;
      last = p->fraction;
    }
  }
  EXPECT_EQ(progress, 5);  // 65536, 131072, 196608, 262144, 300000
  EXPECT_EQ(last, 1.0f);

  // Installed and intact: no request goes out and nothing is reported.
  const std::string log_before = service.log();
  // The second call returns the same path after finding the file intact. The unchanged log proves
  // that no request was made, since the service logs a line for each one.
  EXPECT_EQ(launcher::updates::install(release->game, root.path(), connection, ticket->ticket,
                                       sender, launcher::label::DOWNLOADING_GAME),
            *installed);
  EXPECT_FALSE(receiver.try_receive());
  EXPECT_EQ(service.log(), log_before);

  // Altered in place, same length: downloaded again and replaced.
  {
    // Opening for both in and out keeps the content, where out alone would truncate it. One 'g' at
    // offset 1234 becomes 'X', the length stays 300000, and the block closes the file before it is
    // checked, so only a look at the content can notice.
    std::fstream file(*installed, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(1234);
    file.put('X');
  }
  EXPECT_FALSE(launcher::updates::intact(release->game, *installed));
  EXPECT_EQ(launcher::updates::install(release->game, root.path(), connection, ticket->ticket,
                                       sender, launcher::label::DOWNLOADING_GAME),
            *installed);
  EXPECT_EQ(read_file(*installed), game);
}

INSTANTIATE_TEST_SUITE_P(Platforms, FeedRoundTrip, ::testing::Values("macos-arm64", "linux-x86_64"),
                         [](const ::testing::TestParamInfo<std::string_view>& platform) {
                           std::string name(platform.param);
                           // gtest takes only letters, digits and underscores in the name of a
                           // parameterized test, so "macos-arm64" becomes "macos_arm64".
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(Service, ReleasesNeedAValidTicketAndOnlyServeReleaseNames) {
  ServiceFixture service;
  service.add_player("Alice", "correct horse");
  const auto release = service.publish("game", "launcher");
  // A file beside the releases folder that no request may reach.
  std::ofstream(service.releases().parent_path() / "secret.bin") << "secret";
  Connection connection = connect(service.origin());
  const auto ticket =
      authenticate(connection, {"Alice", "correct horse"}, launcher::Account::Existing);
  ASSERT_TRUE(ticket);

  // A ticket of the right form that was never issued gets the same answer as an expired one.
  EXPECT_EQ(fetch(connection, std::string(64, '0'), "macos-arm64.json"),
            std::unexpected(message::SESSION_EXPIRED_SIGN_IN_AGAIN));
  std::string upper = ticket->ticket;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(fetch(connection, upper, "macos-arm64.json"),
            std::unexpected(message::SESSION_EXPIRED_SIGN_IN_AGAIN));
  EXPECT_TRUE(fetch(connection, ticket->ticket, "macos-arm64.json"));
  // Both published names work with this ticket, so the refusals in the loop below come from the
  // names and not from the session.
  EXPECT_TRUE(fetch(connection, ticket->ticket, release.game.sha256 + ".bin"));
  // In order: a platform with no feed, three ways out of the folder (plain, with an encoded slash,
  // with encoded dots), a well-formed digest that was not published, a digest without its suffix,
  // and a suffix in the wrong case. All get one message, so the answer does not tell a forbidden
  // name from an absent file.
  for (const std::string& name : std::vector<std::string>{
           "macos-x64.json",
           "../secret.bin",
           "..%2fsecret.bin",
           "%2e%2e/secret.bin",
           std::string(64, 'a') + ".bin",
           release.game.sha256,
           release.game.sha256 + ".BIN",
       }) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fetch(connection, ticket->ticket, name),
              std::unexpected(message::RELEASE_UNAVAILABLE));
  }
}

TEST(Service, TicketsExpire) {
  ServiceFixture service({.arguments = {"--ticket-lifetime", "1"}});
  service.add_player("Alice", "correct horse");
  service.publish("game", "launcher");
  Connection connection = connect(service.origin());
  const auto ticket =
      authenticate(connection, {"Alice", "correct horse"}, launcher::Account::Existing);
  ASSERT_TRUE(ticket);
  // The service counts whole seconds: a ticket made within second t with a lifetime of one
  // second holds while the clock reads t and no longer, so one lifetime after the answer came
  // (and a margin for the clocks) it has run out.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(fetch(connection, ticket->ticket, "macos-arm64.json"),
            std::unexpected(message::SESSION_EXPIRED_SIGN_IN_AGAIN));
}

TEST(Service, LogsOneLinePerRequestWithoutSecretsAndStopsCleanly) {
  ServiceFixture service;
  service.add_player("Alice", "correct horse");
  service.publish("game", "launcher");
  Connection connection = connect(service.origin());
  const auto ticket =
      authenticate(connection, {"Alice", "correct horse"}, launcher::Account::Existing);
  ASSERT_TRUE(ticket);
  ASSERT_TRUE(fetch(connection, ticket->ticket, "macos-arm64.json"));
  EXPECT_FALSE(authenticate(connection, {"Alice", "wrong horse"}, launcher::Account::Existing));

  EXPECT_EQ(service.stop(), 0);
  const std::string log = service.log();
  // "horse" occurs in both the right and the wrong password, so one search covers the accepted and
  // the refused sign-in.
  EXPECT_EQ(log.find("horse"), std::string::npos) << log;
  EXPECT_EQ(log.find(ticket->ticket), std::string::npos) << log;
  EXPECT_NE(log.find(R"("method":"POST","path":"/session","status":200)"), std::string::npos)
      << log;
  EXPECT_NE(log.find(R"("method":"GET","path":"/releases/macos-arm64.json","status":200)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"("method":"POST","path":"/session","status":401)"), std::string::npos)
      << log;
}

TEST(Service, PlayersSurviveARestart) {
  ServiceFixture first;
  first.add_player("Alice", "correct horse");
  // The database file keeps no password or ticket in clear.
  Connection connection = connect(first.origin());
  const auto ticket =
      authenticate(connection, {"Alice", "correct horse"}, launcher::Account::Existing);
  ASSERT_TRUE(ticket);
  EXPECT_EQ(first.stop(), 0);
  const std::string database = read_file(first.data() / "players.sqlite3");
  EXPECT_EQ(database.find("correct horse"), std::string::npos);
  EXPECT_EQ(database.find(ticket->ticket), std::string::npos);
  // The name must be found: it shows that the two searches above looked at a file that really
  // holds the account.
  EXPECT_NE(database.find("Alice"), std::string::npos);

  // The second service runs on the first one's data folder, which is why the first was stopped
  // before. A sign-in there can succeed only if the account was read back from disk.
  ServiceFixture second({.arguments = {"--data", first.data().string()}});
  Connection again = connect(second.origin());
  EXPECT_TRUE(authenticate(again, {"Alice", "correct horse"}, launcher::Account::Existing));
}

}  // namespace

TEST(Service, ABusyPortIsAnErrorNotAShare) {
  ServiceFixture first;
  // The second service gets folders of its own, so the port is the one thing the two have in
  // common and the failure can be put down to it.
  const auto folder = std::filesystem::path(first.data()).parent_path() / "second";
  std::filesystem::create_directories(folder);
  // A second service on the same port must refuse to start rather than take half the traffic.
  const std::string command = "timeout 10 " + quillmere::test::service_executable().string() +
                              " --listen 127.0.0.1:" + std::to_string(first.port()) + " --data " +
                              (folder / "data").string() + " --releases " +
                              (folder / "releases").string() + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  // timeout exits with 124 when it has to end the command, so a service that did start and share
  // the port would give 124 here and not 1.
  EXPECT_EQ(WEXITSTATUS(status), 1);
}
