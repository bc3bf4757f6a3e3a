// The launch job end to end, one road per test: a real quillmere-service on loopback HTTPS, the
// real Secret Service of tests/support/with-secret-service, a temporary HOME as the install root's
// base. The newer launcher of the self-update road is the recorder of the hand-over tests, which
// writes down its arguments and its standard input.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "constants.hpp"
#include "jobs.hpp"
#include "launch/job.hpp"
#include "messages.hpp"
#include "quillmere/session.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/https.hpp"
#include "support/service_fixture.hpp"
#include "support/signing.hpp"
#include "support/temp_folder.hpp"
#include "updates/artifact.hpp"
#include "updates/connection.hpp"
#include "updates/feed.hpp"
#include "updates/handover.hpp"
#include "updates/root.hpp"
#include "updates/signin.hpp"
#include "updates/trial.hpp"
#include "vault/store.hpp"
#include "vault/vault.hpp"

namespace fs = std::filesystem;
namespace message = launcher::message;
namespace label = launcher::label;
namespace native = launcher::vault::native;
using launcher::Event;
using launcher::Input;
using launcher::Message;
using launcher::Ready;
using launcher::RememberChoice;
using launcher::launch::ServiceAddress;
using launcher::updates::Artifact;
using launcher::updates::Release;
using quillmere::GameTicket;
using quillmere::Login;

namespace {

const Login POBBIN{"pobbin", "correct horse battery"};

using quillmere::test::eventually;
using quillmere::test::read_file;

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ino_t inode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An https origin where nothing listens: a port taken from the system and given back.
std::string dead_origin() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  return "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// The events of a job as short lines: a step's announcement is its label, a download's progress
// reports are one line "<label> ..." (ending at fraction 1), and the final result comes last.
std::vector<std::string> story(const std::vector<Event>& events) {
  std::vector<std::string> lines;
  for (const Event& event : events) {
    if (const auto* progress = std::get_if<launcher::event::Progress>(&event)) {
      if (progress->fraction == 0) {
        lines.emplace_back(progress->label);
        continue;
      }
      const std::string line = std::string(progress->label) + " ...";
      if (lines.empty() || lines.back() != line) lines.push_back(line);
      if (progress->fraction == 1) lines.back() += " done";
    } else if (const auto* player = std::get_if<launcher::event::Player>(&event)) {
      lines.push_back("Player " + player->name);
    } else if (const auto* notice = std::get_if<launcher::event::Notice>(&event)) {
      lines.push_back("Notice " + std::string(notice->message));
    } else {
      lines.emplace_back("<a final event inside the job>");
    }
  }
  return lines;
}

using Story = std::vector<std::string>;

// The build of the launcher whose job these tests run.
constexpr std::uint64_t RUNNING_BUILD = 6;

// Set by the abandoned job when it ends; static, because the job may outlive the test.
std::atomic<bool> abandoned_done{false};

class Job : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quillmere::test::dev_key_is_release_key()) GTEST_SKIP() << "built with a production key";
    if (std::getenv("WITH_SECRET_SERVICE_COLLECTION") == nullptr) {
      GTEST_SKIP() << "needs the private Secret Service of with-secret-service";
    }
    ::setenv("HOME", home_.path().c_str(), 1);
    root_ = *launcher::updates::root();
    record_ = home_ / "record";
    ::setenv("QUILLMERE_RECORD", record_.c_str(), 1);
    ::setenv("QUILLMERE_RECORD_STDIN", "1", 1);

    service_ = std::make_unique<quillmere::test::ServiceFixture>();
    service_->add_player(POBBIN.username, POBBIN.password);
    address_ = {service_->origin(), quillmere::test::dev_ca_pem()};
    game_ = read_file(GAME_PATH);
    launcher_ = read_file(RECORDER_PATH);
    ASSERT_TRUE(native::remove(launcher::vault::SERVICE, launcher::vault::ACCOUNT));
  }
  void TearDown() override {
    service_.reset();
    ::unsetenv("QUILLMERE_RECORD");
    ::unsetenv("QUILLMERE_RECORD_STDIN");
  }

  struct Outcome {
    std::expected<Event, Message> result;
    std::vector<Event> events;

    const Ready& ready() const {
      static const Ready none{};
      if (!result) {
        ADD_FAILURE() << "the job failed: " << result.error();
        return none;
      }
      if (!std::holds_alternative<Ready>(*result)) {
        ADD_FAILURE() << "the job ended without Ready";
        return none;
      }
      return std::get<Ready>(*result);
    }
    Message failure() const {
      if (result) {
        ADD_FAILURE() << "the job did not fail";
        return {};
      }
      return result.error();
    }
    template <class Final>
    bool ended_with() const {
      return result && std::holds_alternative<Final>(*result);
    }
  };

  Outcome job(Input input) { return job(std::move(input), address_); }
  Outcome job(Input input, const ServiceAddress& address,
              const launcher::launch::Clock& clock = {}) {
    auto [sender, receiver] = launcher::channel();
    Outcome outcome{launcher::launch::run(std::move(input), sender, RUNNING_BUILD, address, clock),
                    {}};
    while (auto event = receiver.try_receive()) outcome.events.push_back(std::move(*event));
    return outcome;
  }

  static Input sign_in(Login login, RememberChoice remember = RememberChoice::Unchanged,
                       launcher::Account account = launcher::Account::Existing) {
    return launcher::input::SignIn{std::move(login), account, remember};
  }
  static Input resume(GameTicket ticket) { return launcher::input::Resume{std::move(ticket)}; }

  // A ticket straight from the service, for jobs that start from a hand-over.
  GameTicket ticket() {
    auto connection = launcher::updates::Connection::open(address_.origin, address_.ca_pem);
    EXPECT_TRUE(connection);
    auto signed_in =
        launcher::updates::authenticate(*connection, POBBIN, launcher::Account::Existing);
    EXPECT_TRUE(signed_in) << signed_in.error();
    return signed_in.value_or(GameTicket{});
  }

  Release publish(std::uint64_t revision = 1, std::uint64_t launcher_build = RUNNING_BUILD,
                  std::string version = "1.0.0") {
    return service_->publish(game_, launcher_, revision, launcher_build, std::move(version));
  }
  std::string published_feed() const {
    return read_file(service_->releases() / "macos-arm64.json");
  }

  // A stored feed in the install root as an earlier run would have left it.
  void install_feed(std::uint64_t revision, std::uint64_t launcher_build) {
    Release release = quillmere::test::sample_release();
    release.revision = revision;
    release.launcher_build = launcher_build;
    fs::create_directories(root_);
    write(root_ / (std::to_string(revision) + ".json"), quillmere::test::signed_feed(release));
  }

  launcher::vault::Vault vault() const { return launcher::vault::Vault(root_); }
  // A saved login as an earlier run leaves it (the remember-me file needs the root).
  bool save_login(const Login& login) const {
    fs::create_directories(root_);
    return vault().save(login).has_value();
  }
  std::optional<std::string> remember_file() const {
    if (!fs::is_regular_file(root_ / "remember-me")) return std::nullopt;
    return read_file(root_ / "remember-me");
  }
  std::optional<std::string> item() const {
    auto data = native::read(launcher::vault::SERVICE, launcher::vault::ACCOUNT);
    EXPECT_TRUE(data) << "the credential store failed";
    return data ? *data : std::nullopt;
  }

  quillmere::test::TempFolder home_{"job"};
  fs::path root_;
  fs::path record_;
  std::unique_ptr<quillmere::test::ServiceFixture> service_;
  ServiceAddress address_;
  std::string game_;
  std::string launcher_;
};

// ---- signing in to a ready game ----------------------------------------------------------------

TEST_F(Job, SignInReachesReadyWithTheGameInstalledAndTheFeedStored) {
  const Release release = publish(1, 6, "1.2.3");
  const auto before = std::chrono::steady_clock::now();
  const Outcome outcome = job(sign_in(POBBIN));
  const auto after = std::chrono::steady_clock::now();

  const Ready& ready = outcome.ready();
  EXPECT_EQ(ready.game_ticket.username, "pobbin");
  EXPECT_EQ(ready.game_ticket.ticket.size(), 64u);
  EXPECT_EQ(ready.version, "1.2.3");
  EXPECT_EQ(ready.game_path, root_ / release.game.sha256);
  EXPECT_EQ(ready.game_artifact, release.game);
  EXPECT_TRUE(ready.started >= before && ready.started <= after);
  EXPECT_TRUE(launcher::updates::intact(release.game, ready.game_path));
  EXPECT_EQ(story(outcome.events), (Story{"Signing in", "Player pobbin", "Checking for updates",
                                          "Verifying game files", "Downloading game ... done"}));
  EXPECT_EQ(read_file(root_ / "1.json"), published_feed());
  EXPECT_FALSE(fs::exists(root_ / release.launcher.sha256));  // build 6 needs no launcher
  EXPECT_EQ(remember_file(), std::nullopt);                   // Unchanged: the vault untouched
  EXPECT_EQ(item(), std::nullopt);

  // The same release again: already installed, nothing to download.
  const Outcome again = job(resume(ready.game_ticket));
  EXPECT_EQ(again.ready().game_path, ready.game_path);
  EXPECT_EQ(story(again.events), (Story{"Checking for updates", "Verifying game files"}));
}

TEST_F(Job, TheReadyGameStartsWithTheSession) {
  // The published game is the stand-in game itself: start it as PLAY does and hear what it says.
  publish();
  const Ready ready = job(sign_in(POBBIN)).ready();
  ASSERT_TRUE(launcher::updates::intact(ready.game_artifact, ready.game_path));

  const fs::path said = home_ / "game-out";
  const int file = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  std::fflush(stdout);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  constexpr std::string_view play[] = {"--multiplayer", "--ticket-stdin"};
  const auto started = launcher::updates::start(ready.game_path, play, ready.game_ticket);
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  ::close(file);
  ASSERT_TRUE(started);

  const std::string expected =
      "signed in as pobbin (ticket " + ready.game_ticket.ticket.substr(0, 8) + "...)\n";
  eventually([&] { return read_file(said).size() >= expected.size(); });
  EXPECT_EQ(read_file(said), expected);
}

TEST_F(Job, RegisterCreatesTheAccountThenGoesOnAsASignIn) {
  publish();
  const Login newcomer{"newcomer", "another fine password"};
  const Outcome outcome =
      job(sign_in(newcomer, RememberChoice::Unchanged, launcher::Account::Create));
  EXPECT_EQ(outcome.ready().game_ticket.username, "newcomer");
  EXPECT_EQ(story(outcome.events),
            (Story{"Creating account", "Player newcomer", "Checking for updates",
                   "Verifying game files", "Downloading game ... done"}));

  EXPECT_TRUE(job(sign_in(newcomer)).ended_with<Ready>());  // the account exists now
  EXPECT_EQ(job(sign_in(newcomer, RememberChoice::Unchanged, launcher::Account::Create)).failure(),
            message::USERNAME_TAKEN);
}

TEST_F(Job, RefusedSignInEndsTheJobAndLeavesTheVaultAlone) {
  publish();
  ASSERT_TRUE(save_login(POBBIN));
  const Outcome outcome = job(sign_in({"pobbin", "not the password"}, RememberChoice::Off));
  EXPECT_EQ(outcome.failure(), message::CHECK_NAME_CASE_PASSWORD);
  EXPECT_EQ(story(outcome.events), (Story{"Signing in"}));
  EXPECT_EQ(remember_file(), "on");
  EXPECT_EQ(item(), quillmere::write_json(POBBIN));
}

// ---- "Remember me" -----------------------------------------------------------------------------

TEST_F(Job, RememberChoiceDecidesWhatBothStoresHoldAfterASignIn) {
  publish();
  const Login other{"someone", "an older saved password"};
  struct Case {
    const char* name;
    RememberChoice remember;
    std::optional<std::string> file_before;
    std::optional<Login> item_before;
    std::optional<std::string> file_after;
    std::optional<Login> item_after;
  };
  const Case cases[] = {
      {"On saves this login", RememberChoice::On, std::nullopt, other, "on", POBBIN},
      {"Off forgets it explicitly", RememberChoice::Off, "on", other, "off", std::nullopt},
      {"Unchanged touches nothing", RememberChoice::Unchanged, "signed-out", other, "signed-out",
       other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(root_);
    fs::remove(root_ / "remember-me");
    if (c.file_before) write(root_ / "remember-me", *c.file_before);
    ASSERT_TRUE(native::remove(launcher::vault::SERVICE, launcher::vault::ACCOUNT));
    if (c.item_before) {
      ASSERT_TRUE(native::store(launcher::vault::SERVICE, launcher::vault::ACCOUNT,
                                quillmere::write_json(*c.item_before)));
    }

    const Outcome outcome = job(sign_in(POBBIN, c.remember));
    EXPECT_TRUE(outcome.ended_with<Ready>());
    const Story told = story(outcome.events);
    ASSERT_GE(told.size(), 3u);
    EXPECT_EQ(told[1], "Player pobbin");
    EXPECT_EQ(told[2], "Checking for updates");  // no Notice
    EXPECT_EQ(remember_file(), c.file_after);
    EXPECT_EQ(item(),
              c.item_after ? std::optional(quillmere::write_json(*c.item_after)) : std::nullopt);
  }
}

TEST_F(Job, AVaultThatCannotStoreGivesANoticeAndTheGameStillGetsReady) {
  publish();
  // A folder where the remember-me file belongs: no write can succeed, whoever runs the test.
  fs::create_directories(root_ / "remember-me");
  const Outcome outcome = job(sign_in(POBBIN, RememberChoice::On));
  EXPECT_EQ(outcome.ready().game_ticket.username, "pobbin");
  EXPECT_EQ(story(outcome.events),
            (Story{"Signing in", "Player pobbin", "Notice Could not save login on this device.",
                   "Checking for updates", "Verifying game files", "Downloading game ... done"}));
  EXPECT_EQ(item(), std::nullopt);  // stored, then taken back when the file failed
}

// ---- the saved login ---------------------------------------------------------------------------

TEST_F(Job, SavedLoginSignsInByItself) {
  publish();
  ASSERT_TRUE(save_login(POBBIN));
  const Outcome outcome = job(launcher::input::Saved{});
  EXPECT_EQ(outcome.ready().game_ticket.username, "pobbin");
  EXPECT_EQ(story(outcome.events), (Story{"Signing in", "Player pobbin", "Checking for updates",
                                          "Verifying game files", "Downloading game ... done"}));
  EXPECT_EQ(remember_file(), "on");
  EXPECT_EQ(item(), quillmere::write_json(POBBIN));
}

TEST_F(Job, SavedWithNothingSavedEndsSignedOut) {
  publish();
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool item;
  };
  const Case cases[] = {
      {"no remember-me file, an item", std::nullopt, true},
      {"signed out, an item", "signed-out", true},
      {"on, but no item", "on", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(root_);
    fs::remove(root_ / "remember-me");
    if (c.file) write(root_ / "remember-me", *c.file);
    ASSERT_TRUE(native::remove(launcher::vault::SERVICE, launcher::vault::ACCOUNT));
    if (c.item) {
      ASSERT_TRUE(native::store(launcher::vault::SERVICE, launcher::vault::ACCOUNT,
                                quillmere::write_json(POBBIN)));
    }
    const Outcome outcome = job(launcher::input::Saved{});
    EXPECT_TRUE(outcome.ended_with<launcher::event::SignedOut>());
    EXPECT_EQ(story(outcome.events), (Story{"Signing in"}));
    EXPECT_FALSE(fs::exists(root_ / "1.json"));
  }
}

TEST_F(Job, SavedLoginTheServiceRefusesIsForgotten) {
  publish();
  ASSERT_TRUE(save_login({"pobbin", "a password changed since"}));
  const Outcome outcome = job(launcher::input::Saved{});
  EXPECT_EQ(outcome.failure(), message::SAVED_LOGIN_EXPIRED);
  EXPECT_EQ(story(outcome.events), (Story{"Signing in", "Player pobbin"}));
  EXPECT_EQ(remember_file(), "signed-out");
  EXPECT_EQ(item(), std::nullopt);
}

TEST_F(Job, SavedLoginStaysWhenTheServiceFailsForAnotherReason) {
  publish();
  ASSERT_TRUE(save_login(POBBIN));

  // Too many failed attempts for the name: the service stops looking at passwords for a while.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto connection = launcher::updates::Connection::open(address_.origin, address_.ca_pem);
    ASSERT_TRUE(connection);
    EXPECT_EQ(launcher::updates::authenticate(*connection, {"pobbin", "wrong"},
                                              launcher::Account::Existing)
                  .error(),
              message::CHECK_NAME_CASE_PASSWORD);
  }
  EXPECT_EQ(job(launcher::input::Saved{}).failure(), message::TOO_MANY_ATTEMPTS);
  EXPECT_EQ(remember_file(), "on");
  EXPECT_EQ(item(), quillmere::write_json(POBBIN));

  // No service at all.
  const Outcome unreachable =
      job(launcher::input::Saved{}, {dead_origin(), quillmere::test::dev_ca_pem()});
  EXPECT_EQ(unreachable.failure(), message::CANNOT_REACH_SIGN_IN_SERVICE);
  EXPECT_EQ(story(unreachable.events), (Story{"Signing in", "Player pobbin"}));
  EXPECT_EQ(remember_file(), "on");
  EXPECT_EQ(item(), quillmere::write_json(POBBIN));
}

// ---- a ticket handed over ----------------------------------------------------------------------

TEST_F(Job, ResumeWithAMalformedTicketFailsBeforeAnyRequest) {
  // Nothing listens there: any request would fail with "Cannot reach the update service.".
  const ServiceAddress nowhere{dead_origin(), quillmere::test::dev_ca_pem()};
  const std::string digits(64, 'a');
  for (const std::string& text : {digits.substr(1), digits + "0", digits.substr(1) + "g",
                                  digits.substr(1) + "-", std::string(), std::string(64, ' ')}) {
    SCOPED_TRACE("ticket '" + text + "'");
    const Outcome outcome = job(resume({"pobbin", text}), nowhere);
    EXPECT_EQ(outcome.failure(), message::RELEASE_VERIFICATION_FAILED);
    EXPECT_TRUE(outcome.events.empty());
  }
  // Upper-case digits are digits too: this one gets as far as the (absent) service.
  EXPECT_EQ(job(resume({"pobbin", std::string(64, 'F')}), nowhere).failure(),
            message::CANNOT_REACH_UPDATE_SERVICE);
}

// ---- the rollback guard ------------------------------------------------------------------------

TEST_F(Job, NeverGoesBackBehindTheInstalledRelease) {
  const Release offered = publish(5, 6);
  const GameTicket handed_over = ticket();
  struct Case {
    const char* name;
    std::uint64_t installed_revision;
    std::uint64_t installed_launcher_build;
    bool passes;
  };
  const Case cases[] = {
      {"lower revision", 6, 6, false},
      {"higher revision but lower launcher build", 4, 7, false},
      {"both equal", 5, 6, true},
      {"equal revision, higher launcher build offered", 5, 5, true},
      {"older release installed", 3, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    install_feed(c.installed_revision, c.installed_launcher_build);
    const Outcome outcome = job(resume(handed_over));
    if (c.passes) {
      EXPECT_TRUE(outcome.ended_with<Ready>());
      EXPECT_EQ(read_file(root_ / "5.json"), published_feed());
    } else {
      EXPECT_EQ(outcome.failure(), message::RELEASE_VERIFICATION_FAILED);
      EXPECT_EQ(story(outcome.events), (Story{"Checking for updates"}));
      EXPECT_FALSE(fs::exists(root_ / offered.game.sha256));
      if (c.installed_revision != 5) {
        EXPECT_FALSE(fs::exists(root_ / "5.json"));
      }
    }
  }
}

// A feed past its expiry may be an old one replayed: refused before anything is installed. A
// stored feed is never judged again, and a launcher that does not know the key reads it as any.
TEST_F(Job, AnExpiredFetchedFeedIsRefusedButAStoredOneStillCounts) {
  Release release = publish(3, 6);
  constexpr std::uint64_t EXPIRES = 1'900'000'000;
  release.expires = EXPIRES;
  const std::string expiring = quillmere::test::signed_feed(release);
  write(service_->releases() / "macos-arm64.json", expiring);
  const GameTicket handed_over = ticket();

  const Outcome refused = job(resume(handed_over), address_, [] { return EXPIRES; });
  EXPECT_EQ(refused.failure(), message::RELEASE_UNAVAILABLE);
  EXPECT_EQ(story(refused.events), (Story{"Checking for updates"}));
  EXPECT_FALSE(fs::exists(root_ / release.game.sha256));
  EXPECT_FALSE(fs::exists(root_ / "3.json"));
  EXPECT_EQ(service_->log().find(".bin"), std::string::npos) << "an artifact was asked for";

  ASSERT_TRUE(job(resume(handed_over), address_, [] { return EXPIRES - 1; }).ended_with<Ready>());
  EXPECT_EQ(read_file(root_ / "3.json"), expiring);
  // Long after its expiry the stored copy is still the installed release, and the readers that
  // skip keys they do not know (every older launcher) take the feed as it is.
  EXPECT_EQ(launcher::updates::latest(root_), release);
  EXPECT_EQ(launcher::updates::verify(quillmere::test::bytes(expiring)), release);
}

// ---- a newer launcher --------------------------------------------------------------------------

TEST_F(Job, NewerLauncherIsInstalledAndStartedWithTheTicket) {
  const Release release = publish(2, 7);
  const Outcome outcome = job(sign_in(POBBIN));
  ASSERT_TRUE(outcome.ended_with<launcher::event::HandedOver>())
      << (outcome.result ? "another final event" : outcome.result.error());
  EXPECT_EQ(story(outcome.events), (Story{"Signing in", "Player pobbin", "Checking for updates",
                                          "Updating launcher ... done", "Restarting launcher"}));
  EXPECT_TRUE(launcher::updates::intact(release.launcher, root_ / release.launcher.sha256));
  EXPECT_EQ(read_file(root_ / "2.json"), published_feed());
  EXPECT_FALSE(fs::exists(root_ / release.game.sha256));  // the new launcher installs the game

  // The new launcher got "--resume" and one ticket line, then the end of its input.
  ASSERT_TRUE(eventually([&] { return fs::exists(record_); })) << "the new launcher never ran";
  EXPECT_EQ(read_file(record_ / "args"), "--resume\n");
  const std::string line = read_file(record_ / "stdin");
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const auto handed = quillmere::read_json<GameTicket>(std::string_view(line));
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->username, "pobbin");
  EXPECT_EQ(line, quillmere::write_json(*handed) + "\n");
}

// A newer build that never drew a frame and has used up its trial starts is passed over: the
// player gets the game. A different launcher artifact, the fix, is tried as usual.
TEST_F(Job, AFailedNewerBuildIsPassedOverAndAFixIsTried) {
  const Release failed = publish(2, 7);
  const Outcome first = job(sign_in(POBBIN));
  ASSERT_TRUE(first.ended_with<launcher::event::HandedOver>());
  // This start counted as one of its two; delegate() used the other and it never drew.
  EXPECT_EQ(read_file(launcher::updates::starts_mark(root_, failed.launcher.sha256)), "1");
  write(launcher::updates::starts_mark(root_, failed.launcher.sha256), "2");

  const Outcome passed_over = job(resume(ticket()));
  EXPECT_EQ(passed_over.ready().game_path, root_ / failed.game.sha256);
  EXPECT_EQ(story(passed_over.events),
            (Story{"Checking for updates", "Verifying game files", "Downloading game ... done"}));
  EXPECT_EQ(read_file(root_ / "2.json"), published_feed());

  fs::remove_all(record_);
  const Release fix = service_->publish(game_, launcher_ + "fixed", 3, 8);
  const Outcome fixed = job(resume(ticket()));
  ASSERT_TRUE(fixed.ended_with<launcher::event::HandedOver>());
  EXPECT_TRUE(launcher::updates::intact(fix.launcher, root_ / fix.launcher.sha256));
}

// A launcher published with a higher build number than it really has, run as that release's
// launcher (here: the running test program, linked into the root under its digest), is this
// release's launcher: the job goes on to the game instead of starting itself again.
TEST_F(Job, TheReleasesLauncherBeingThisVeryFileGoesOnToTheGame) {
  const std::string self = read_file("/proc/self/exe");
  const Release release = service_->publish(game_, self, 2, 9);
  fs::create_directories(root_);
  std::error_code linked;
  fs::create_hard_link(fs::read_symlink("/proc/self/exe"), root_ / release.launcher.sha256, linked);
  if (linked) GTEST_SKIP() << "cannot link the test program into the install root: " << linked;

  const Outcome outcome = job(resume(ticket()));
  EXPECT_EQ(outcome.ready().game_path, root_ / release.game.sha256);
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_FALSE(fs::exists(launcher::updates::starts_mark(root_, release.launcher.sha256)));
}

TEST_F(Job, NewerLauncherThatCannotStartEndsTheJobWithItsFeedStored) {
  const Release release = service_->publish(game_, "not a program at all", 2, 7);
  const Outcome outcome = job(resume(ticket()));
  EXPECT_EQ(outcome.failure(), message::COULD_NOT_START_UPDATE);
  EXPECT_EQ(story(outcome.events),
            (Story{"Checking for updates", "Updating launcher ... done", "Restarting launcher"}));
  EXPECT_TRUE(launcher::updates::intact(release.launcher, root_ / release.launcher.sha256));
  EXPECT_EQ(read_file(root_ / "2.json"), published_feed());
}

// ---- the stored feed ---------------------------------------------------------------------------

TEST_F(Job, StoredFeedIsWrittenOnlyWhenItDiffers) {
  publish();
  const GameTicket handed_over = ticket();
  ASSERT_TRUE(job(resume(handed_over)).ended_with<Ready>());
  const fs::path stored = root_ / "1.json";
  const ino_t first = inode(stored);
  ASSERT_NE(first, 0u);

  ASSERT_TRUE(job(resume(handed_over)).ended_with<Ready>());
  EXPECT_EQ(inode(stored), first) << "an identical feed was written again";

  std::string altered = published_feed();
  altered[altered.size() / 2] ^= 0x01;
  write(stored, altered);  // in place: same inode
  ASSERT_TRUE(job(resume(handed_over)).ended_with<Ready>());
  EXPECT_EQ(read_file(stored), published_feed());
  EXPECT_NE(inode(stored), first) << "a differing feed was not replaced";
}

TEST_F(Job, FeedIsStoredOnlyOnceTheGameIsInPlace) {
  const Release release = publish();
  fs::remove(service_->releases() / (release.game.sha256 + ".bin"));
  const Outcome outcome = job(resume(ticket()));
  EXPECT_EQ(outcome.failure(), message::RELEASE_UNAVAILABLE);
  EXPECT_EQ(story(outcome.events), (Story{"Checking for updates", "Verifying game files"}));
  EXPECT_FALSE(fs::exists(root_ / release.game.sha256));
  EXPECT_FALSE(fs::exists(root_ / "1.json"));
}

// ---- logging out, and the install root ---------------------------------------------------------

TEST_F(Job, LogOutForgetsTheSavedLoginWithoutAnyNetwork) {
  ASSERT_TRUE(save_login(POBBIN));
  const Outcome outcome = job(launcher::input::LogOut{}, {dead_origin(), "not even a certificate"});
  EXPECT_TRUE(outcome.ended_with<launcher::event::SignedOut>());
  EXPECT_TRUE(outcome.events.empty());
  EXPECT_EQ(remember_file(), "signed-out");
  EXPECT_EQ(item(), std::nullopt);
}

TEST_F(Job, NeedsAnInstallRootItCanCreate) {
  write(home_ / "Library", "a file where a folder must be");
  EXPECT_EQ(job(launcher::input::LogOut{}).failure(), message::CHECK_PERMISSIONS);
  EXPECT_EQ(job(sign_in(POBBIN)).failure(), message::CHECK_PERMISSIONS);

  ::unsetenv("HOME");
  const Outcome outcome = job(sign_in(POBBIN));
  EXPECT_EQ(outcome.failure(), message::CHECK_PERMISSIONS);
  EXPECT_TRUE(outcome.events.empty());
}

TEST_F(Job, AnUnreadableCertificateStopsTheJobBeforeSigningIn) {
  const Outcome outcome = job(sign_in(POBBIN), {service_->origin(), "not a certificate"});
  EXPECT_EQ(outcome.failure(), message::RELEASE_VERIFICATION_FAILED);
  EXPECT_TRUE(outcome.events.empty());
}

// ---- failure reports ---------------------------------------------------------------------------

// The admin port a service with "--admin-listen 0" printed in its log, 0 when it did not.
int admin_port(const quillmere::test::ServiceFixture& service) {
  constexpr std::string_view prefix = "admin listening on http://127.0.0.1:";
  const bool shown = eventually([&] { return service.log().find(prefix) != std::string::npos; },
                                std::chrono::seconds(10));
  if (!shown) return 0;
  const std::string log = service.log();
  return std::stoi(log.substr(log.find(prefix) + prefix.size()));
}

std::string metrics(int admin) {
  const auto reply = quillmere::test::admin_request(admin, "GET", "/metrics");
  return reply ? reply->body : std::string();
}

// A download that fails after sign-in is reported once the job has ended, with its stage and the
// message's key; a report the service cannot take waits in the install root for the next sign-in.
TEST_F(Job, AFailedDownloadIsReportedAndAReportThatCannotBeSentWaitsForTheNextSignIn) {
  auto reporting = std::make_unique<quillmere::test::ServiceFixture>(
      quillmere::test::ServiceFixture::Options{{"--admin-listen", "0"}});
  reporting->add_player(POBBIN.username, POBBIN.password);
  const int admin = admin_port(*reporting);
  ASSERT_NE(admin, 0) << reporting->log();
  const Release release = reporting->publish(game_, launcher_, 4, RUNNING_BUILD);
  const ServiceAddress address{reporting->origin(), quillmere::test::dev_ca_pem()};
  // The game's file is gone from the service: the download ends with 404.
  fs::remove(reporting->releases() / (release.game.sha256 + ".bin"));

  launcher::FollowUp after;
  auto [sender, receiver] = launcher::channel();
  const auto failed = launcher::launch::run(sign_in(POBBIN), sender, RUNNING_BUILD, address, {},
                                            launcher::updates::ContentCheck::Quick, &after);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), message::RELEASE_UNAVAILABLE);
  ASSERT_TRUE(after) << "nothing left to report";
  // The report goes only once the job has ended, so the player never waits for it.
  const std::string series =
      "quillmere_client_failures_total{stage=\"download\",reason=\"release_unavailable\","
      "platform=\"" +
      std::string(launcher::updates::PLATFORM) + "\"} 1\n";
  EXPECT_EQ(metrics(admin).find(series), std::string::npos);
  after();
  EXPECT_NE(metrics(admin).find(series), std::string::npos) << metrics(admin);
  EXPECT_NE(reporting->log().find("\"event\":\"client_failure\",\"player\":\"pobbin\""),
            std::string::npos);
  EXPECT_NE(reporting->log().find("\"revision\":4,\"launcher_build\":6"), std::string::npos);

  // Again, but the service is gone by the time the report would leave: it is kept.
  const auto again = launcher::launch::run(sign_in(POBBIN), sender, RUNNING_BUILD, address, {},
                                           launcher::updates::ContentCheck::Quick, &after);
  ASSERT_FALSE(again);
  reporting->stop();
  after();
  ASSERT_TRUE(fs::exists(root_ / "failure-0.report"));

  // The next sign-in, on a service that is up, sends it and empties the queue.
  auto next = std::make_unique<quillmere::test::ServiceFixture>(
      quillmere::test::ServiceFixture::Options{{"--admin-listen", "0"}});
  next->add_player(POBBIN.username, POBBIN.password);
  const int next_admin = admin_port(*next);
  next->publish(game_, launcher_, 4, RUNNING_BUILD);
  const auto signed_in =
      launcher::launch::run(sign_in(POBBIN), sender, RUNNING_BUILD,
                            ServiceAddress{next->origin(), quillmere::test::dev_ca_pem()}, {},
                            launcher::updates::ContentCheck::Quick, &after);
  ASSERT_TRUE(signed_in) << signed_in.error();
  ASSERT_TRUE(after);
  after();
  EXPECT_FALSE(fs::exists(root_ / "failure-0.report"));
  EXPECT_NE(metrics(next_admin).find(series), std::string::npos) << metrics(next_admin);
}

// ---- an abandoned job --------------------------------------------------------------------------

TEST_F(Job, AbandonedJobStillSavesTheLoginAndInstallsTheGame) {
  const Release release = publish();
  abandoned_done = false;
  {
    // The window drops the receiving end at once, as when it closes mid-job.
    launcher::Receiver dropped = launcher::work(
        sign_in(POBBIN, RememberChoice::On),
        [address = address_](Input input, launcher::Sender& sender) {
          auto result = launcher::launch::run(std::move(input), sender, RUNNING_BUILD, address);
          abandoned_done = true;
          return result;
        });
  }
  ASSERT_TRUE(eventually([] { return abandoned_done.load(); }, std::chrono::seconds(60)))
      << "the abandoned job never ended";
  EXPECT_EQ(remember_file(), "on");
  EXPECT_EQ(item(), quillmere::write_json(POBBIN));
  EXPECT_TRUE(launcher::updates::intact(release.game, root_ / release.game.sha256));
  EXPECT_EQ(read_file(root_ / "1.json"), published_feed());
}

}  // namespace
