// The real launcher binary under Xvfb, driven with xdotool as a player would, against the real
// quillmere-service on 127.0.0.1 at the port of the origin the launcher is built with and the
// private Secret Service that with-secret-service starts around this program.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <regex>
#include <span>
#include <sstream>
#include <vector>

#include "desktop.hpp"
#include "quillmere/icon.hpp"
#include "quillmere/session.hpp"
#include "screen/controls.hpp"
#include "screen/layout.hpp"
#include "support/eventually.hpp"
#include "support/service_fixture.hpp"
#include "support/temp_folder.hpp"
#include "updates/connection.hpp"
#include "updates/signin.hpp"

namespace quillmere::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path LAUNCHER = QUILLMERE_E2E_LAUNCHER;
const fs::path LAUNCHER_NEXT = QUILLMERE_E2E_LAUNCHER_NEXT;
const fs::path GAME = QUILLMERE_E2E_GAME;
const fs::path RELEASE_TOOL = QUILLMERE_E2E_RELEASE_TOOL;
const fs::path RELEASE_KEY = QUILLMERE_E2E_RELEASE_KEY;
const fs::path SERVICE = QUILLMERE_E2E_SERVICE;
const fs::path ARRANGEMENT = QUILLMERE_E2E_ARRANGEMENT;
const fs::path ARRANGEMENT_BUILD = QUILLMERE_E2E_BUILD;
const std::string TITLE = "Ferrow  |  Quillmere";

// The launcher's colours, as the tests look for them on the screen.
const Rgb NIGHT{8, 27, 42};
const Rgb GOLD{255, 220, 138};
const Rgb FIELD{13, 39, 57};
const Rgb FIELD_FOCUSED{18, 51, 74};
const Rgb SECONDARY{16, 46, 65};
const Rgb TRACK{33, 72, 95};
const Rgb MINT{145, 231, 197};
const Rgb BRONZE{183, 119, 54};
const Rgb WORDMARK{255, 243, 212};

namespace region = launcher::screen::region;
namespace layout = launcher::screen::layout;

// A window pixel `dx`, `dy` into a place of the launcher's layout, the window at its first size
// (1000 x 600, one pixel per design unit) or moved right by a letterbox band of `band` pixels.
struct Pixel {
  int x, y;
};
constexpr Pixel into(const launcher::gfx::Rect& r, float dx, float dy, float band = 0) {
  return {static_cast<int>(r.x + dx + band), static_cast<int>(r.y + dy)};
}
constexpr Pixel into(launcher::gfx::Vec2 point) {
  return {static_cast<int>(point.x), static_cast<int>(point.y)};
}

// Window pixels that tell the screen shown.
constexpr Pixel FORM = into(region::SIGN_IN_USERNAME, 230, 22);  // Username box, focused
constexpr Pixel PLAY = into(region::PLAY, 10, 7);                // the ready screen's PLAY face
constexpr Pixel REMEMBER_TICKED = into(layout::remember_box(false), 15, 14.5f);

constexpr std::string_view PLAYER = "Ada_Quill";
constexpr std::string_view PASSWORD = "correct horse 9";

// A process that exists and is not a zombie (a launcher started by one that has ended is
// reparented, and its parent may not reap it at once).
bool alive(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The launcher's environment: its own HOME and the private display.
std::map<std::string, std::string> launcher_environment(const fs::path& home,
                                                        const Display& display) {
  return {{"HOME", home.string()}, {"DISPLAY", display.name()}};
}

bool port_taken(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return taken;
}

// The player's side of every case that needs the service: the launcher's home, the private
// display, the launchers started and the player's hands. Each fixture below puts a service of
// its own behind the origin's port and says where its releases go.
class LauncherHarness : public ::testing::Test {
 protected:
  // The folder `quillmere-release publish` writes, served behind the origin.
  virtual fs::path releases() const = 0;
  // What the service side printed, shown when a case fails.
  virtual std::string service_log() const = 0;

  void SetUp() override {
    fs::create_directories(home_);
    fs::create_directories(work_);
  }

  void TearDown() override {
    if (HasFailure()) snapshot("failure");
    launchers_.clear();
    if (HasFailure()) {
      std::cerr << "---- launcher output ----\n"
                << read_file(log_) << "---- service log ----\n"
                << service_log();
    }
  }

  // Publishes a release with quillmere-release, signed with the build's development key.
  void publish(const fs::path& launcher_file, int launcher_build, int revision = 1) {
    Spawn spawn;
    spawn.argv = {RELEASE_TOOL.string(), "publish", "--key", RELEASE_KEY.string(), "--releases",
                  releases().string(), "--version", "0.1.6", "--revision", std::to_string(revision),
                  "--launcher-build", std::to_string(launcher_build), "--game", GAME.string(),
                  "--launcher", launcher_file.string(),
                  // This build's executables are of this system's format whatever its platform.
                  "--any-format"};
    ASSERT_TRUE(run(spawn)) << "quillmere-release publish failed";
  }

  Child& launch(std::vector<std::string> arguments, std::optional<std::string> input = {}) {
    Spawn spawn;
    spawn.argv = {LAUNCHER.string()};
    spawn.argv.insert(spawn.argv.end(), arguments.begin(), arguments.end());
    spawn.env = launcher_environment(home_, display_);
    spawn.cwd = work_;
    spawn.stdin_bytes = std::move(input);
    spawn.output = log_;
    launchers_.push_back(std::make_unique<Child>(spawn));
    return *launchers_.back();
  }

  // The launcher window, focused for the keyboard, once it has drawn its first frame.
  std::string window() {
    auto id = display_.find_window(TITLE);
    if (!id) return {};
    display_.focus(*id);
    // A window that has not drawn yet is black; every frame paints its middle (Night on the
    // splash, the backdrop after it).
    const auto drawn = display_.wait_for_picture(
        *id,
        [](const Picture& p) {
          return !near(p.at(500, 300), Rgb{0, 0, 0}, 6);
        },
        15s);
    if (!drawn || near(drawn->at(500, 300), Rgb{0, 0, 0}, 6)) return {};
    window_ = *id;
    return *id;
  }

  // With QUILLMERE_E2E_KEEP set to a folder, a screenshot of the launcher window goes there.
  void snapshot(const std::string& label) {
    const char* keep = std::getenv("QUILLMERE_E2E_KEEP");
    if (keep == nullptr) return;
    if (auto id = display_.find_window(TITLE, 1s)) {
      const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
      display_.screenshot(*id, fs::path(keep) / (std::string(test->name()) + "-" + label + ".png"));
    }
  }

  // Ends the studio splash with a key that does nothing else, and waits for the sign-in form.
  void skip_splash() {
    display_.key("shift");
    ASSERT_TRUE(display_.wait_for_colour(window_, FORM.x, FORM.y, FIELD_FOCUSED, 15s))
        << "no sign-in form after the splash";
  }

  // Types the player's name, Tab, the password and Enter into the sign-in form.
  void sign_in_with_the_form() {
    display_.type(std::string(PLAYER));
    display_.key("Tab");
    display_.type(std::string(PASSWORD));
    display_.key("Return");
  }

  // Waits for the ready screen (its PLAY button).
  bool ready_screen_shown() { return display_.wait_for_colour(window_, PLAY.x, PLAY.y, GOLD); }

  fs::path install_root() const {
    return home_ / "Library/Application Support/Quillmere/installed/macos-arm64";
  }

  bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    return test::eventually(condition, limit, 100ms);
  }

  // Presses Enter until the launcher on the ready screen starts the game and closes. Enter is
  // ignored while a job runs, so pressing it early does no harm.
  void play(Child& launcher, std::string_view player) {
    const std::string greeting = "signed in as " + std::string(player) + " (ticket ";
    const bool played = wait_for([&] {
      if (read_file(log_).find(greeting) != std::string::npos) return true;
      display_.key("Return");
      return false;
    });
    EXPECT_TRUE(played) << "the game never reported the session";
    EXPECT_EQ(launcher.wait(10s), 0);
  }

  test::TempFolder temp_{"launcher-e2e"};
  const fs::path home_ = temp_.path() / "home";
  const fs::path work_ = temp_.path() / "work";
  const fs::path log_ = temp_.path() / "launcher.log";
  Display display_;
  std::string window_;  // the launcher window of the test, once window() found it
  std::vector<std::unique_ptr<Child>> launchers_;
};

// Another service on the port would answer in ours' place (the service shares its port).
void expect_origin_port_free() {
  ASSERT_FALSE(port_taken(QUILLMERE_E2E_PORT))
      << "127.0.0.1:" << QUILLMERE_E2E_PORT << " is already in use by another process";
}

// One service process listening on the origin's port itself.
class Launcher : public LauncherHarness {
 protected:
  void SetUp() override {
    LauncherHarness::SetUp();
    ASSERT_NO_FATAL_FAILURE(expect_origin_port_free());
    test::ServiceFixture::Options options;
    options.arguments = {"--listen", "127.0.0.1:" + std::to_string(QUILLMERE_E2E_PORT)};
    service_.emplace(options);
    service_->add_player(PLAYER, PASSWORD);
  }

  fs::path releases() const override { return service_->releases(); }
  std::string service_log() const override { return service_ ? service_->log() : ""; }

  std::optional<test::ServiceFixture> service_;
};

TEST_F(Launcher, SignInWithTheFormAndPlay) {
  publish(LAUNCHER, 6);
  Child& launcher = launch({});
  ASSERT_FALSE(window().empty());
  skip_splash();
  display_.type(std::string(PLAYER));
  display_.key("Return");  // no password yet: on to the Password field
  display_.type(std::string(PASSWORD));
  display_.key("Return");
  play(launcher, PLAYER);
  // The game was installed from the release before it was started.
  EXPECT_TRUE(fs::exists(install_root()));
}

// A password manager's auto-type: name, Tab, password and Enter sent while the launcher is held
// between two frames, so that all of them reach one frame; that login signs in.
TEST_F(Launcher, AutoTypedLoginWithinOneFrameSignsIn) {
  publish(LAUNCHER, 6);
  Child& launcher = launch({});
  ASSERT_FALSE(window().empty());
  skip_splash();
  ASSERT_EQ(::kill(launcher.pid(), SIGSTOP), 0);
  const bool typed = display_.xdotool({"type", "--delay", "0", std::string(PLAYER)}) &&
                     display_.xdotool({"key", "Tab"}) &&
                     display_.xdotool({"type", "--delay", "0", std::string(PASSWORD)}) &&
                     display_.xdotool({"key", "Return"});
  ASSERT_EQ(::kill(launcher.pid(), SIGCONT), 0);
  ASSERT_TRUE(typed) << "xdotool failed";
  // Nothing more is pressed: only the keys above can have brought the ready screen.
  ASSERT_TRUE(ready_screen_shown()) << "the auto-typed login did not sign in";
  play(launcher, PLAYER);
}

// Hidden (unmapped, as a window manager does on minimise) while the sign-in runs, the window still
// takes the job's events; mapped again, it shows the ready screen.
TEST_F(Launcher, AHiddenWindowSignsInAndShowsTheReadyScreenWhenMappedAgain) {
  publish(LAUNCHER, 6);
  Child& launcher = launch({});
  ASSERT_FALSE(window().empty());
  skip_splash();
  sign_in_with_the_form();
  ASSERT_TRUE(display_.xdotool({"windowunmap", "--sync", window_}));
  ASSERT_TRUE(wait_for([&] { return fs::exists(install_root() / "remember-me"); }))
      << "the sign-in never finished while the window was hidden";
  ASSERT_TRUE(display_.xdotool({"windowmap", "--sync", window_}));
  display_.focus(window_);
  ASSERT_TRUE(ready_screen_shown());
  play(launcher, PLAYER);
}

// The player name and the password pasted from the X11 clipboard, as a password manager hands
// them over: Ctrl+V for the name (its line feed dropped), Shift+Insert for the password.
TEST_F(Launcher, SignInWithPastedNameAndPassword) {
  publish(LAUNCHER, 6);
  Child& launcher = launch({});
  const std::string id = window();
  ASSERT_FALSE(id.empty());
  skip_splash();
  std::optional<Child> owner;  // xclip owns the clipboard while it runs
  const auto copy = [&](const std::string& text) {
    owner.reset();
    Spawn spawn;
    spawn.argv = {"/usr/bin/xclip", "-selection", "clipboard", "-quiet"};
    spawn.env = {{"DISPLAY", display_.name()}};
    spawn.stdin_bytes = text;
    owner.emplace(spawn);
    Spawn paste;
    paste.argv = {"/usr/bin/xclip", "-selection", "clipboard", "-o"};
    paste.env = spawn.env;
    return wait_for([&] { return run(paste, 5s) == text; }, 15s);
  };
  ASSERT_TRUE(copy(std::string(PLAYER) + "\n")) << "xclip never held the name";
  display_.focus(id);
  display_.key("ctrl+v");
  display_.key("Return");  // the pasted line feed did not submit: Enter moves to the Password
  ASSERT_TRUE(copy(std::string(PASSWORD))) << "xclip never held the password";
  display_.focus(id);
  display_.key("shift+Insert");
  display_.key("Return");
  play(launcher, PLAYER);
}

TEST_F(Launcher, CreateAnAccountWithTheForm) {
  publish(LAUNCHER, 6);
  Child& launcher = launch({"--new-player"});  // any other argument: the form, no splash
  ASSERT_FALSE(window().empty());
  display_.key("Tab Tab Tab Return");  // "Register"
  display_.type("New_Player7");
  display_.key("Return");
  display_.type("a new pass 8");
  display_.key("Return");
  display_.type("a new pass 8");
  display_.key("Return");
  play(launcher, "New_Player7");

  // The account exists now: it signs in on the service.
  auto connection =
      launcher::updates::Connection::open(service_->localhost_origin(), test::dev_ca_pem());
  ASSERT_TRUE(connection);
  EXPECT_TRUE(launcher::updates::authenticate(*connection, {"New_Player7", "a new pass 8"},
                                              launcher::Account::Existing));
}

TEST_F(Launcher, RememberMeSignsInByItselfNextTime) {
  publish(LAUNCHER, 6);
  {
    Child& first = launch({});
    ASSERT_FALSE(window().empty());
    skip_splash();
    // "Remember me" starts ticked when nothing was chosen yet.
    sign_in_with_the_form();
    ASSERT_TRUE(wait_for([&] { return read_file(install_root() / "remember-me") == "on"; }));
    // Let the job finish its install, then leave from the ready screen with Escape.
    ASSERT_TRUE(ready_screen_shown());
    display_.key("Escape");
    EXPECT_EQ(first.wait(10s), 0);
  }
  EXPECT_EQ(read_file(log_).find("signed in as"), std::string::npos);

  Child& second = launch({});
  ASSERT_FALSE(window().empty());
  // Nothing typed: the saved login from the credential store signs in.
  play(second, PLAYER);
}

TEST_F(Launcher, LogOutForgetsTheSavedLogin) {
  publish(LAUNCHER, 6);
  Child& launcher = launch({});
  const std::string id = window();
  ASSERT_FALSE(id.empty());
  skip_splash();
  sign_in_with_the_form();
  ASSERT_TRUE(wait_for([&] { return read_file(install_root() / "remember-me") == "on"; }));
  Spawn lookup;
  lookup.argv = {"/usr/bin/secret-tool",          "lookup",  "service",
                 "com.ferrow.quillmere.launcher", "account", "Quillmere"};
  ASSERT_TRUE(run(lookup)) << "the login was not saved in the credential store";
  ASSERT_TRUE(ready_screen_shown());
  const Pixel log_out = into(region::LOG_OUT, region::LOG_OUT.w / 2, region::LOG_OUT.h / 2);
  display_.click(id, log_out.x, log_out.y);
  EXPECT_TRUE(wait_for([&] { return read_file(install_root() / "remember-me") == "signed-out"; }));
  // The credential store no longer holds the login.
  EXPECT_FALSE(run(lookup)) << "the saved login is still in the credential store";
  EXPECT_TRUE(launcher.running());  // back on the form
  display_.key("Escape");
  EXPECT_EQ(launcher.wait(10s), 0);
  EXPECT_FALSE(read_file(log_).contains("signed in as"));
}

TEST_F(Launcher, SelfUpdateHandsOverToTheNewBuild) {
  publish(LAUNCHER_NEXT, 7);
  Child& old = launch({"--login-stdin"},
                      write_json(Login{std::string(PLAYER), std::string(PASSWORD)}) + "\n");
  // The old build installs build 7, starts it with the session and closes.
  EXPECT_EQ(old.wait(60s), 0);
  ASSERT_FALSE(read_file(log_).contains("signed in as"));

  const std::string id = window();
  ASSERT_FALSE(id.empty()) << "no window of the new build";
  const auto pid = display_.window_pid(id);
  ASSERT_TRUE(pid);
  const fs::path program = fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe");
  EXPECT_EQ(program.parent_path(), install_root());
  EXPECT_EQ(read_file(program), read_file(LAUNCHER_NEXT));

  // The new build finishes the update and starts the game.
  const std::string greeting = "signed in as " + std::string(PLAYER) + " (ticket ";
  EXPECT_TRUE(wait_for([&] {
    if (read_file(log_).contains(greeting)) return true;
    display_.key("Return");
    return false;
  }));
  EXPECT_TRUE(wait_for([&] { return !alive(*pid); }, 10s));
  // It drew its window, so it is proven: from now on it is started every time.
  EXPECT_TRUE(
      fs::is_regular_file(program.parent_path() / ("proven-" + program.filename().string())));

  // Started again without an argument, the old build hands over at once, before any window.
  Child& again = launch({});
  EXPECT_EQ(again.wait(10s), 0);
  const std::string next = window();
  ASSERT_FALSE(next.empty());
  const auto next_pid = display_.window_pid(next);
  ASSERT_TRUE(next_pid);
  EXPECT_NE(*next_pid, again.pid());
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*next_pid) + "/exe"), program);
}

// A published newer build that dies before it ever draws: it gets two starts (the hand-over of
// the sign-in and one at the next start), then this build opens its window and a sign-in reaches
// the ready screen with the game, without handing over again.
TEST_F(Launcher, ANewerBuildThatDiesAtOnceIsStartedTwiceThenPassedOver) {
  const fs::path starts = temp_.path() / "starts";
  // It takes the session line first, so that the hand-over itself succeeds, then dies.
  service_->publish(read_file(GAME),
                    "#!/bin/sh\nread session\necho started >> '" + starts.string() + "'\nexit 1\n",
                    1, 7);
  const auto started = [&] {
    const std::string lines = read_file(starts);
    return std::count(lines.begin(), lines.end(), '\n');
  };

  Child& signing_in = launch({"--login-stdin"},
                             write_json(Login{std::string(PLAYER), std::string(PASSWORD)}) + "\n");
  EXPECT_EQ(signing_in.wait(60s), 0);  // handed over to the new build, which died
  EXPECT_TRUE(wait_for([&] { return started() == 1; }, 10s));

  Child& delegating = launch({});
  EXPECT_EQ(delegating.wait(20s), 0);  // delegate() started it once more, before any window
  EXPECT_TRUE(wait_for([&] { return started() == 2; }, 10s));

  Child& launcher = launch({});
  const std::string id = window();
  ASSERT_FALSE(id.empty()) << "this build never opened its window";
  EXPECT_EQ(display_.window_pid(id), launcher.pid());
  skip_splash();
  sign_in_with_the_form();
  play(launcher, PLAYER);
  EXPECT_EQ(started(), 2);
}

// The launcher processes running from `program`.
int processes_of(const fs::path& program) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == program && alive(std::stoi(name))) ++count;
  }
  return count;
}

// A build-7 launcher published as build 9: the old build hands over to it once; it takes itself
// for the release's launcher and goes on to the game, and at later starts it runs once, never
// starting itself again.
TEST_F(Launcher, AMislabelledBuildNeitherLoopsNorStartsItself) {
  const auto release = service_->publish(read_file(GAME), read_file(LAUNCHER_NEXT), 1, 9);
  const fs::path program = install_root() / release.launcher.sha256;
  const auto feed_requests = [&] {
    constexpr std::string_view FEED_LINE = R"("method":"GET","path":"/releases/macos-arm64.json")";
    const std::string log = service_->log();
    std::size_t count = 0;
    for (auto at = log.find(FEED_LINE); at != std::string::npos; at = log.find(FEED_LINE, at + 1)) {
      ++count;
    }
    return count;
  };

  Child& old = launch({"--login-stdin"},
                      write_json(Login{std::string(PLAYER), std::string(PASSWORD)}) + "\n");
  EXPECT_EQ(old.wait(60s), 0);
  const std::string id = window();
  ASSERT_FALSE(id.empty()) << "no window of the new build";
  const auto pid = display_.window_pid(id);
  ASSERT_TRUE(pid);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe"), program);
  const std::string greeting = "signed in as " + std::string(PLAYER) + " (ticket ";
  EXPECT_TRUE(wait_for([&] {
    if (read_file(log_).contains(greeting)) return true;
    display_.key("Return");
    return false;
  })) << "the new build never started the game";
  // One feed request by the old build, one by the new: no hand-over after that.
  EXPECT_EQ(feed_requests(), 2u);
  EXPECT_TRUE(wait_for([&] { return processes_of(program) == 0; }, 10s));

  Child& again = launch({});
  EXPECT_EQ(again.wait(20s), 0);  // hands over to the installed build at once
  // A launcher hands over before it opens a window: the drawn window is the instance that did
  // not start itself, and none may run beside it.
  const std::string next = window();
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(processes_of(program), 1) << "the installed build started itself";
  EXPECT_EQ(feed_requests(), 2u);
  // The splash ends by itself; Escape closes the sign-in form after it.
  ASSERT_TRUE(display_.wait_for_colour(window_, FORM.x, FORM.y, FIELD_FOCUSED, 15s));
  display_.key("Escape");
  EXPECT_TRUE(wait_for([&] { return processes_of(program) == 0; }, 10s));
}

TEST_F(Launcher, LoginStdinThroughAPipe) {
  publish(LAUNCHER, 6);
  Child& launcher = launch({"--login-stdin"},
                           write_json(Login{std::string(PLAYER), std::string(PASSWORD)}) + "\n");
  ASSERT_FALSE(window().empty());
  play(launcher, PLAYER);
  // The saved login was left alone.
  EXPECT_FALSE(fs::exists(install_root() / "remember-me"));
}

TEST_F(Launcher, ResumeThroughAPipe) {
  publish(LAUNCHER, 6);
  auto connection =
      launcher::updates::Connection::open(service_->localhost_origin(), test::dev_ca_pem());
  ASSERT_TRUE(connection);
  auto ticket = launcher::updates::authenticate(
      *connection, {std::string(PLAYER), std::string(PASSWORD)}, launcher::Account::Existing);
  ASSERT_TRUE(ticket);
  Child& launcher = launch({"--resume"}, write_json(*ticket) + "\n");
  ASSERT_FALSE(window().empty());
  play(launcher, PLAYER);
}

TEST_F(Launcher, LetterboxBandsAreNight) {
  Child& launcher = launch({"--wide"});
  const std::string id = window();
  ASSERT_FALSE(id.empty());
  display_.resize(id, 1200, 600);  // wider than 5:3, and still inside the screen
  // The first frame drawn at the new size: the Login face moved right with the band.
  const Pixel login = into(region::SIGN_IN_PRIMARY, 10, 8, 100);
  auto picture = display_.wait_for_picture(id, [&](const Picture& p) {
    return p.width() == 1200 && near(p.at(login.x, login.y), GOLD) && near(p.at(1195, 595), NIGHT);
  });
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width(), 1200);
  for (const auto& [x, y] : {std::pair{5, 5}, {99, 300}, {1101, 300}, {1195, 595}}) {
    EXPECT_TRUE(near(picture->at(x, y), NIGHT))
        << x << "," << y << " " << describe(picture->at(x, y));
  }
  // The design space sits in the middle, the Login button face with it.
  EXPECT_TRUE(near(picture->at(login.x, login.y), GOLD)) << describe(picture->at(login.x, login.y));
  snapshot("wide");
  display_.key("Escape");
  EXPECT_EQ(launcher.wait(10s), 0);
}

// ---- the scaled arrangement ----------------------------------------------------------------

// The service as a studio runs it: PostgreSQL, two instances, nginx serving the releases and
// HAProxy on the origin's port in front of them, all started by run-arrangement and stopped
// with it.
class ScaledArrangement : public LauncherHarness {
 protected:
  void SetUp() override {
    LauncherHarness::SetUp();
    ASSERT_NO_FATAL_FAILURE(expect_origin_port_free());
    // nginx's workers and PostgreSQL run as other users and must reach the folder inside.
    fs::permissions(temp_.path(),
                    fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::add);
    Spawn spawn;
    spawn.argv = {ARRANGEMENT.string(),
                  "--build",
                  ARRANGEMENT_BUILD.string(),
                  "--port",
                  std::to_string(QUILLMERE_E2E_PORT),
                  "--folder",
                  folder_.string(),
                  "--access-log"};
    spawn.output = output_;
    arrangement_.emplace(spawn);
    ASSERT_TRUE(wait_for(
        [&] { return read_file(output_).contains("\nready\n") || !arrangement_->running(); }, 60s));
    ASSERT_TRUE(arrangement_->running()) << read_file(output_);
    ASSERT_TRUE(read_file(output_).contains("\nready\n")) << read_file(output_);

    // The player, added to the shared database as an operator would.
    const std::string output = read_file(output_);
    const auto start = output.find("postgresql ");
    ASSERT_NE(start, std::string::npos) << output;
    const auto end = output.find('\n', start);
    const std::string database = output.substr(start + 11, end - start - 11);
    Spawn add;
    add.argv = {SERVICE.string(), "--database", database, "add-player", std::string(PLAYER)};
    add.stdin_bytes = std::string(PASSWORD) + "\n";
    ASSERT_TRUE(run(add)) << "add-player failed";
  }

  void TearDown() override {
    LauncherHarness::TearDown();
    // Only run-arrangement itself: it stops what it started, PostgreSQL included, on SIGTERM.
    if (arrangement_ && arrangement_->running()) {
      ::kill(arrangement_->pid(), SIGTERM);
      EXPECT_TRUE(arrangement_->wait(30s)) << "run-arrangement did not stop";
    }
    arrangement_.reset();
  }

  fs::path releases() const override { return folder_ / "releases"; }

  std::string service_log() const override {
    std::string log = read_file(output_);
    for (int i = 1; i <= 2; ++i) {
      log += "---- instance " + std::to_string(i) + " ----\n" +
             read_file(folder_ / ("instance-" + std::to_string(i) + ".log"));
    }
    return log + "---- nginx ----\n" + read_file(folder_ / "nginx/error.log") +
           read_file(folder_ / "nginx/access.log") + "---- haproxy ----\n" +
           read_file(folder_ / "haproxy/haproxy.log");
  }

  const fs::path folder_ = temp_.path() / "arrangement";
  const fs::path output_ = temp_.path() / "arrangement.log";
  std::optional<Child> arrangement_;
};

TEST_F(ScaledArrangement, SignInInstallFromNginxAndPlay) {
  publish(LAUNCHER, 6);
  Child& launcher = launch({});
  ASSERT_FALSE(window().empty());
  skip_splash();
  display_.type(std::string(PLAYER));
  display_.key("Return");
  display_.type(std::string(PASSWORD));
  display_.key("Return");
  play(launcher, PLAYER);
  EXPECT_TRUE(fs::exists(install_root()));

  // The feed and the artifacts came from nginx, each after a ticket check on an instance, and
  // no instance served a release itself.
  const std::string access = read_file(folder_ / "nginx/access.log");
  const std::regex answered(
      R"re("GET /releases/([0-9a-f]{64}\.bin|macos-arm64\.json) HTTP/1\.1" (\d{3}) )re");
  int feeds = 0, artifacts = 0;
  for (std::sregex_iterator it(access.begin(), access.end(), answered), end; it != end; ++it) {
    const std::string name = (*it)[1], status = (*it)[2];
    EXPECT_TRUE(status == "200" || status == "206") << name << " answered " << status;
    if (name.ends_with(".json")) {
      ++feeds;
    } else {
      EXPECT_TRUE(fs::exists(releases() / name)) << name << " is not a published artifact";
      ++artifacts;
    }
  }
  EXPECT_GE(feeds, 1) << "nginx served no feed:\n" << access;
  EXPECT_GE(artifacts, 1) << "nginx served no artifact:\n" << access;
  std::string instances;
  for (int i = 1; i <= 2; ++i) {
    instances += read_file(folder_ / ("instance-" + std::to_string(i) + ".log"));
  }
  EXPECT_FALSE(instances.contains(" /releases/")) << instances;
  EXPECT_TRUE(instances.contains("GET /auth/release 204")) << instances;
}

// ---- previews ------------------------------------------------------------------------------

struct Point {
  Pixel at;
  Rgb colour;
  const char* what;
};

struct PreviewCase {
  const char* argument;
  const char* file;
  std::vector<Point> points;
};

class Preview : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(Preview, SavesOnePictureAndEnds) {
  const PreviewCase& c = GetParam();
  test::TempFolder work("launcher-e2e");
  fs::create_directory(work.path() / "target");
  Display display;
  Spawn spawn;
  spawn.argv = {LAUNCHER.string(), c.argument};
  spawn.env = launcher_environment(work.path() / "home", display);
  spawn.cwd = work.path();
  spawn.output = work.path() / "output";
  Child launcher(spawn);
  ASSERT_EQ(launcher.wait(30s), 0) << read_file(spawn.output);

  const fs::path png = work.path() / "target" / c.file;
  auto picture = Picture::load(png);
  ASSERT_TRUE(picture) << png;
  EXPECT_EQ(picture->width(), 1000);
  EXPECT_EQ(picture->height(), 600);
  for (const Point& p : c.points) {
    const auto [x, y] = p.at;
    EXPECT_TRUE(near(picture->at(x, y), p.colour))
        << p.what << " at " << x << "," << y << ": " << describe(picture->at(x, y))
        << " instead of " << describe(p.colour);
  }
  // Exactly the one picture.
  EXPECT_EQ(std::distance(fs::directory_iterator(work.path() / "target"), {}), 1);
  if (const char* keep = std::getenv("QUILLMERE_E2E_KEEP")) {
    fs::copy_file(png, fs::path(keep) / c.file, fs::copy_options::overwrite_existing);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, Preview,
    ::testing::Values(
        PreviewCase{
            "--preview",
            "launcher.png",
            {{into(region::SIGN_IN_PRIMARY, 10, 10), GOLD, "Login button face"},
             {into(region::SIGN_IN_PRIMARY, 50, 58), BRONZE, "Login button shadow"},
             {into(region::SIGN_IN_USERNAME, 230, 27), FIELD_FOCUSED, "focused Username box"},
             {into(region::SIGN_IN_PASSWORD, 230, 27), FIELD, "Password box"},
             {into(region::SIGN_IN_USERNAME, 1, 22), GOLD, "focused Username border"},
             {into(region::SIGN_IN_SECONDARY, 11, 11), SECONDARY, "Register button"},
             {REMEMBER_TICKED, GOLD, "ticked Remember me box"}}},
        PreviewCase{
            "--preview-register",
            "register.png",
            {{into(region::REGISTER_PRIMARY, 10, 10), GOLD, "Create account button face"},
             {into(region::REGISTER_USERNAME, 230, 18), FIELD_FOCUSED, "focused Username box"},
             {into(region::REGISTER_PASSWORD, 230, 22), FIELD, "Password box"},
             {into(region::REGISTER_CONFIRM, 230, 21), FIELD, "Confirm password box"},
             {into(region::REGISTER_SECONDARY, 10, 10), SECONDARY, "Back button"}}},
        PreviewCase{"--preview-ready",
                    "ready.png",
                    {{into(region::PLAY, 10, 10), GOLD, "PLAY button face"},
                     {into(layout::STATUS_DOT), MINT, "status dot"},
                     {into(region::PLAY, 330, 78), BRONZE, "PLAY button shadow"}}},
        PreviewCase{"--preview-update",
                    "updating.png",
                    {{into(layout::PROGRESS_TRACK, 30, 4), GOLD, "progress fill"},
                     {into(layout::PROGRESS_TRACK, 215, 4), GOLD, "progress fill near 64%"},
                     {into(layout::PROGRESS_TRACK, 222, 4), TRACK, "track beyond 64%"},
                     {into(layout::PROGRESS_TRACK, 330, 4), TRACK, "track end"}}},
        PreviewCase{"--preview-studio",
                    "ferrow.png",
                    {{{5, 5}, NIGHT, "cleared window"},
                     {{995, 595}, NIGHT, "cleared window"},
                     {{228, 226}, WORDMARK, "top left block of the F"},
                     {{500, 500}, NIGHT, "below the wordmark"}}}),
    [](const ::testing::TestParamInfo<PreviewCase>& param) {
      std::string name = param.param.file;
      return name.substr(0, name.find('.'));
    });

// A missing target folder is made; a file in its place fails the preview, which says so.
TEST(PreviewFolder, IsMadeWhenMissingAndAFileInItsPlaceFails) {
  test::TempFolder work("launcher-e2e");
  Display display;
  for (const bool blocked : {false, true}) {
    for (const auto& [argument, picture] :
         {std::pair{"--preview", "launcher.png"}, std::pair{"--preview-studio", "ferrow.png"}}) {
      SCOPED_TRACE(std::string(argument) + (blocked ? " with a file named target" : ""));
      fs::remove_all(work.path() / "target");
      if (blocked) std::ofstream(work.path() / "target") << "not a folder";
      Spawn spawn;
      spawn.argv = {LAUNCHER.string(), argument};
      spawn.env = launcher_environment(work.path() / "home", display);
      spawn.cwd = work.path();
      spawn.output = work.path() / "output";
      Child launcher(spawn);
      const auto status = launcher.wait(30s);
      ASSERT_TRUE(status);
      if (blocked) {
        EXPECT_NE(*status, 0);
        EXPECT_TRUE(read_file(spawn.output).contains("target/")) << read_file(spawn.output);
        EXPECT_TRUE(fs::is_regular_file(work.path() / "target"));
      } else {
        EXPECT_EQ(*status, 0) << read_file(spawn.output);
        EXPECT_TRUE(fs::is_regular_file(work.path() / "target" / picture));
      }
    }
  }
}

// "--help" and "--version" answer on standard output and end, with no display to open a window on
// and nothing written anywhere.
TEST(CommandLine, HelpAndVersionPrintAndEndWithoutAWindow) {
  test::TempFolder work("launcher-e2e");
  for (const auto& [argument, expected] :
       {std::pair{"--help", "Usage: launcher [OPTION]\n"},
        std::pair{"--version", "Ferrow Launcher 1.0.6 (build 6, macos-arm64)\n"}}) {
    SCOPED_TRACE(argument);
    Spawn spawn;
    spawn.argv = {LAUNCHER.string(), argument, "ignored"};
    spawn.env = {
        {"HOME", (work.path() / "home").string()}, {"DISPLAY", ""}, {"SDL_VIDEODRIVER", "x11"}};
    spawn.cwd = work.path();
    const auto printed = run(spawn, 10s);
    ASSERT_TRUE(printed) << "no exit status 0 within the limit";
    EXPECT_TRUE(printed->starts_with(expected)) << *printed;
    EXPECT_TRUE(fs::is_empty(work.path()));
  }
}

// At start-up, before any job, the install root loses the temporary files of writers that are
// gone: one of a process that has ended, and one named with the launcher's own process id (a
// former process that had it), while one of a running process stays.
TEST(StartUp, RemovesTheTemporaryFilesOfWritersThatAreGone) {
  test::TempFolder work("launcher-e2e");
  fs::create_directory(work.path() / "target");
  const fs::path home = work.path() / "home";
  const fs::path root = home / "Library/Application Support/Quillmere/installed/macos-arm64";
  fs::create_directories(root);
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const fs::path dead = root / ("3." + std::to_string(ended) + ".part");
  const fs::path running = root / ("4." + std::to_string(::getpid()) + ".part");
  std::ofstream(dead) << "partial";
  std::ofstream(running) << "partial";

  Display display;
  Spawn spawn;
  // The shell names the file with its own id, which the launcher keeps when the shell execs it.
  spawn.argv = {
      "/bin/sh", "-c",          "echo partial > \"$1/5.$$.part\" && exec \"$2\" --preview",
      "sh",      root.string(), LAUNCHER.string()};
  spawn.env = launcher_environment(home, display);
  spawn.cwd = work.path();
  Child launcher(spawn);
  ASSERT_EQ(launcher.wait(30s), 0);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(root / ("5." + std::to_string(launcher.pid()) + ".part")));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(work.path() / "target/launcher.png"));
}

TEST(PreviewLookalike, OpensTheFormAndSavesNothing) {
  test::TempFolder work("launcher-e2e");
  fs::create_directory(work.path() / "target");
  Display display;
  Spawn spawn;
  spawn.argv = {LAUNCHER.string(), "--preview-everything"};
  spawn.env = launcher_environment(work.path() / "home", display);
  spawn.cwd = work.path();
  Child launcher(spawn);
  auto id = display.find_window(TITLE);
  ASSERT_TRUE(id);
  // The form is up (a preview would have saved its picture after this first frame).
  EXPECT_TRUE(display.wait_for_colour(*id, REMEMBER_TICKED.x, REMEMBER_TICKED.y, GOLD))
      << "Remember me ticked";
  EXPECT_TRUE(launcher.running());
  EXPECT_TRUE(fs::is_empty(work.path() / "target"));
  display.focus(*id);
  display.key("Escape");
  EXPECT_EQ(launcher.wait(10s), 0);
}

// The numbers of a CARDINAL property as xprop prints them ("NAME = 16, 16, 4294967295, ..."); none
// when the property is not there yet.
std::vector<std::uint64_t> cardinals(const std::string& xprop) {
  std::vector<std::uint64_t> values;
  const auto equals = xprop.find('=');
  if (equals == std::string::npos) return values;
  std::istringstream list(xprop.substr(equals + 1));
  std::string item;
  while (std::getline(list, item, ',')) {
    if (item.find_first_of("0123456789") == std::string::npos) return {};
    values.push_back(std::stoull(item));
  }
  return values;
}

// _NET_WM_ICON as the window manager reads it: width, height and ARGB pixels, image after image.
std::vector<std::uint64_t> net_wm_icon(const Icon& icon) {
  std::vector<std::uint64_t> values;
  const auto add = [&](std::span<const std::uint8_t> rgba, std::uint64_t side) {
    values.insert(values.end(), {side, side});
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      values.push_back(std::uint64_t{rgba[i + 3]} << 24 | std::uint64_t{rgba[i]} << 16 |
                       std::uint64_t{rgba[i + 1]} << 8 | rgba[i + 2]);
    }
  };
  add(icon.small, 16);
  add(icon.medium, 32);
  add(icon.big, 64);
  return values;
}

// Outside a bundle the window carries all three stored pictures, so the window manager picks a
// size instead of scaling one.
TEST(WindowIcon, AllThreeSizesReachTheWindow) {
  test::TempFolder work("launcher-e2e");
  Display display;
  Spawn spawn;
  spawn.argv = {LAUNCHER.string(), "--preview-everything"};
  spawn.env = launcher_environment(work.path() / "home", display);
  spawn.cwd = work.path();
  Child launcher(spawn);
  const auto id = display.find_window(TITLE);
  ASSERT_TRUE(id);
  const auto icon = window_icon(work.path() / "bare" / "launcher");
  ASSERT_TRUE(icon);
  const auto expected = net_wm_icon(*icon);
  // The window is mapped before its icon is complete: wait for the property to settle.
  std::vector<std::uint64_t> values;
  test::eventually(
      [&] {
        Spawn xprop;
        // As numbers, not as xprop's drawing of the icons.
        xprop.argv = {"/usr/bin/xprop", "-display", display.name(), "-id", *id,
                      "-notype",        "-f",       "_NET_WM_ICON", "32c", " = $0+",
                      "_NET_WM_ICON"};
        if (const auto text = run(xprop)) values = cardinals(*text);
        return values.size() == expected.size();
      },
      10s, 100ms);
  EXPECT_EQ(values.size(), expected.size()) << "three images of 16, 32 and 64 pixels";
  EXPECT_TRUE(values == expected);
  launcher.stop();
}

}  // namespace
}  // namespace quillmere::e2e
