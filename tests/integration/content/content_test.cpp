// Game-size content end to end: quillmere-release publishes content folders into a real
// quillmere-service's releases folder, and the launch job installs them over loopback HTTPS into
// a temporary HOME. What the service sent is read from its request log.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jobs.hpp"
#include "launch/job.hpp"
#include "messages.hpp"
#include "quillmere/sha256.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/service_fixture.hpp"
#include "support/signing.hpp"
#include "support/temp_folder.hpp"
#include "updates/artifact.hpp"
#include "updates/connection.hpp"
#include "updates/content.hpp"
#include "updates/content_manifest.hpp"
#include "updates/feed.hpp"
#include "updates/handover.hpp"
#include "updates/root.hpp"
#include "updates/signin.hpp"

namespace fs = std::filesystem;
namespace message = launcher::message;
using launcher::Event;
using launcher::Ready;
using launcher::launch::ServiceAddress;
using launcher::updates::Content;
using launcher::updates::ContentCheck;
using quillmere::test::read_file;
using quillmere::test::write_file;

namespace {

const quillmere::Login POBBIN{"pobbin", "correct horse battery"};
constexpr std::uint64_t RUNNING_BUILD = 6;

std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t value = random();
    std::memcpy(bytes.data() + i, &value, 8);
  }
  return bytes;
}

std::string digest_of(std::string_view bytes) {
  quillmere::Sha256 hash;
  hash.update(quillmere::test::bytes(bytes));
  std::array<std::uint8_t, 32> digest{};
  hash.finish(digest);
  return launcher::updates::sha(digest);
}

struct Shell {
  int status = -1;
  std::string out;
};

// Runs a command line through the shell, its standard output collected.
Shell shell(const std::string& command) {
  Shell run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.out += buffer;
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Every regular file under a folder with its bytes.
std::map<std::string, std::string> files_of(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(folder).generic_string()] = read_file(entry.path());
    }
  }
  return files;
}

class ContentInstall : public testing::Test {
 protected:
  void SetUp() override {
    if (!quillmere::test::dev_key_is_release_key()) GTEST_SKIP() << "built with a production key";
    ::setenv("HOME", home_.path().c_str(), 1);
    root_ = *launcher::updates::root();
    service_ = std::make_unique<quillmere::test::ServiceFixture>();
    service_->add_player(POBBIN.username, POBBIN.password);
    address_ = {service_->origin(), quillmere::test::dev_ca_pem()};
    auto connection = launcher::updates::Connection::open(address_.origin, address_.ca_pem);
    ASSERT_TRUE(connection);
    auto signed_in =
        launcher::updates::authenticate(*connection, POBBIN, launcher::Account::Existing);
    ASSERT_TRUE(signed_in);
    ticket_ = *signed_in;

    fs::create_directories(content_ / "data" / "levels");
    write_file(content_ / "main.pak", random_bytes(6 << 20, 1));
    write_file(content_ / "data" / "levels" / "one.bin", random_bytes(3 << 20, 2));
    write_file(content_ / "data" / "text.txt", std::string(500000, 't'));
    write_file(content_ / "empty", "");
    write_file(content_ / "bin-run", "#!/bin/sh\n");
    fs::permissions(content_ / "bin-run", fs::perms::owner_exec, fs::perm_options::add);
  }

  // Publishes the content folder as `revision` with the real tool.
  Content publish(std::uint64_t revision) {
    const Shell run =
        shell(std::string(RELEASE_TOOL) + " publish --key " +
              quillmere::test::dev_release_key().string() + " --releases " +
              service_->releases().string() + " --version 1." + std::to_string(revision) +
              " --revision " + std::to_string(revision) + " --launcher-build 6 --game " +
              GAME_PATH + " --launcher " + LAUNCHER_PATH + " --content " + content_.string() +
              // this build's Linux executables stand in for the macos-arm64 release
              " --any-format");
    EXPECT_EQ(run.status, 0) << run.out;
    const auto release = launcher::updates::verify(
        quillmere::test::bytes(read_file(service_->releases() / "macos-arm64.json")));
    EXPECT_TRUE(release && release->content);
    return release && release->content ? *release->content : Content{};
  }

  launcher::updates::Manifest manifest(const Content& content) {
    auto read = launcher::updates::read_manifest(
        quillmere::test::bytes(read_file(service_->releases() / (content.manifest + ".bin"))));
    EXPECT_TRUE(read);
    return read.value_or(launcher::updates::Manifest{});
  }

  struct Outcome {
    std::expected<Event, launcher::Message> result;
    std::vector<Event> events;
    const Ready* ready() const {
      return result && std::holds_alternative<Ready>(*result) ? &std::get<Ready>(*result) : nullptr;
    }
  };

  Outcome job(ContentCheck check = ContentCheck::Quick) {
    auto [sender, receiver] = launcher::channel();
    Outcome outcome{launcher::launch::run(launcher::input::Resume{ticket_}, sender, RUNNING_BUILD,
                                          address_, {}, check),
                    {}};
    while (auto event = receiver.try_receive()) outcome.events.push_back(std::move(*event));
    return outcome;
  }

  // The job as a process of its own, started and not waited for; how it ended goes to `out` in
  // HOME.
  pid_t start_job_process(const std::string& wrapper = "", const std::string& out = "job.out") {
    const std::string command = wrapper + std::string(CONTENT_JOB) + " " + address_.origin + " " +
                                quillmere::test::dev_ca_file().string() + " " + ticket_.username +
                                " " + ticket_.ticket + " >" + (home_ / out).string();
    const pid_t child = ::fork();
    if (child == 0) {
      ::setpgid(0, 0);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
      ::_exit(127);
    }
    return child;
  }

  // Bytes of <sha256>.bin objects the service sent since `from` (an offset into its log).
  std::uint64_t objects_sent(std::size_t from = 0) const { return service_->objects_sent(from); }
  std::size_t log_mark() const { return service_->log().size(); }

  // The installed revision's content folder, from the stored feed that `latest` reads.
  std::optional<fs::path> installed_folder() const {
    const auto release = launcher::updates::latest(root_);
    if (!release || !release->content) return std::nullopt;
    return launcher::updates::content_folder(root_, *release->content);
  }

  quillmere::test::TempFolder home_{"content"};
  quillmere::test::TempFolder source_{"content-source"};
  fs::path content_ = source_ / "game";
  fs::path root_;
  std::unique_ptr<quillmere::test::ServiceFixture> service_;
  ServiceAddress address_;
  quillmere::GameTicket ticket_;
};

TEST_F(ContentInstall, FreshInstallThenAPatchFetchesOnlyWhatChangedAndTheGameReadsItsContent) {
  const Content first = publish(1);
  const Outcome installed = job();
  ASSERT_NE(installed.ready(), nullptr) << installed.result.error();
  const Ready& ready = *installed.ready();
  ASSERT_TRUE(ready.content_path);
  EXPECT_EQ(*ready.content_path, launcher::updates::content_folder(root_, first));
  EXPECT_EQ(files_of(*ready.content_path), files_of(content_));
  EXPECT_EQ(fs::status(*ready.content_path / "bin-run").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_EQ(fs::status(*ready.content_path / "main.pak").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  // Progress carried bytes: the last report is all of them.
  std::uint64_t total = 0;
  for (const Event& event : installed.events) {
    if (const auto* p = std::get_if<launcher::event::Progress>(&event); p && p->total > 0) {
      EXPECT_LE(p->done, p->total);
      total = p->total;
    }
  }
  EXPECT_EQ(total, (6u << 20) + (3u << 20) + 500000 + 10);

  // The game starts in its content folder and reads its file there.
  const fs::path out = home_ / "game.out";
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(file, STDOUT_FILENO);
  constexpr std::string_view arguments[] = {"--multiplayer", "--ticket-stdin"};
  const auto started =
      launcher::updates::start(ready.game_path, arguments, ready.game_ticket, ready.content_path);
  ::dup2(saved, STDOUT_FILENO);
  ::close(file);
  ::close(saved);
  ASSERT_TRUE(started);
  const std::string expected = "content main.pak " + digest_of(read_file(content_ / "main.pak"));
  EXPECT_TRUE(quillmere::test::eventually([&] {
    return read_file(out).find(expected) != std::string::npos;
  })) << read_file(out);

  // The next revision: bytes inserted inside the large file, a file added, one removed.
  struct stat linked {};
  ASSERT_EQ(::stat((*ready.content_path / "data/levels/one.bin").c_str(), &linked), 0);
  const ino_t unchanged_inode = linked.st_ino;
  std::string pak = read_file(content_ / "main.pak");
  pak.insert(3000000, "a few bytes that shift everything behind them");
  write_file(content_ / "main.pak", pak);
  write_file(content_ / "data" / "added.bin", random_bytes(200000, 3));
  fs::remove(content_ / "data" / "text.txt");
  const Content second = publish(2);
  const auto before = manifest(first);
  const auto after = manifest(second);
  std::set<std::array<std::uint8_t, 32>> old_ids;
  for (const auto& chunk : before.chunks) old_ids.insert(chunk.id);
  std::uint64_t new_stored = 0;
  std::set<std::array<std::uint8_t, 32>> counted;
  for (const auto& chunk : after.chunks) {
    if (!old_ids.contains(chunk.id) && counted.insert(chunk.id).second) new_stored += chunk.stored;
  }

  const std::size_t mark = log_mark();
  const Outcome patched = job();
  ASSERT_NE(patched.ready(), nullptr) << patched.result.error();
  const fs::path folder = *patched.ready()->content_path;
  EXPECT_EQ(folder, launcher::updates::content_folder(root_, second));
  EXPECT_EQ(files_of(folder), files_of(content_));
  // Only the new chunks and the manifest came over the network.
  EXPECT_LE(objects_sent(mark), new_stored * 11 / 10 + second.size);
  EXPECT_LT(new_stored, 3u << 20) << "most of the shifted file was reused";
  // The unchanged file is the same file, linked, not written again; the old revision is gone.
  struct stat st {};
  ASSERT_EQ(::stat((folder / "data/levels/one.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, unchanged_inode);
  EXPECT_FALSE(fs::exists(launcher::updates::content_folder(root_, first)));
  EXPECT_EQ(installed_folder(), folder);
}

TEST_F(ContentInstall, BytesThatAreNotWhatTheirNameSaysAreNeverInstalled) {
  publish(1);
  ASSERT_NE(job().ready(), nullptr);
  const fs::path good = *installed_folder();
  const auto good_files = files_of(good);

  write_file(content_ / "main.pak", random_bytes(6 << 20, 9));
  const Content second = publish(2);
  const auto m = manifest(second);
  // One chunk object of the new revision replaced by other bytes of the same length.
  const auto pak = std::find_if(m.files.begin(), m.files.end(),
                                [](const auto& file) { return file.path == "main.pak"; });
  ASSERT_NE(pak, m.files.end());
  const auto& chunk = m.chunks_of(*pak)[1];  // raw: random bytes do not compress
  const fs::path object = service_->releases() / (launcher::updates::sha(chunk.id) + ".bin");
  const std::string original = read_file(object);
  write_file(object, random_bytes(original.size(), 10));
  Outcome refused = job();
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error(), message::RELEASE_VERIFICATION_FAILED);
  // A shorter object (a frame cut short, a truncated body) fails the same way.
  write_file(object, original.substr(0, original.size() - 1));
  refused = job();
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error(), message::RELEASE_VERIFICATION_FAILED);
  // Nothing of it counts as installed: the previous revision is still the playable one.
  EXPECT_EQ(installed_folder(), good);
  EXPECT_EQ(files_of(good), good_files);

  // Mended on the service, the next try resumes and finishes.
  write_file(object, original);
  const std::size_t mark = log_mark();
  const Outcome mended = job();
  ASSERT_NE(mended.ready(), nullptr) << mended.result.error();
  EXPECT_EQ(files_of(*mended.ready()->content_path), files_of(content_));
  EXPECT_LT(objects_sent(mark), 6u << 20) << "the chunks written before the failure were kept";
}

TEST_F(ContentInstall, DamagedAndDeletedFilesAreRepaired) {
  publish(1);
  const Outcome installed = job();
  ASSERT_NE(installed.ready(), nullptr);
  const fs::path folder = *installed.ready()->content_path;
  const auto intact_files = files_of(folder);

  // A deleted file is found by the quick check before every start.
  fs::remove(folder / "data" / "levels" / "one.bin");
  std::size_t mark = log_mark();
  ASSERT_NE(job().ready(), nullptr);
  EXPECT_EQ(files_of(folder), intact_files);
  EXPECT_LE(objects_sent(mark), (3u << 20) * 11 / 10);

  // A byte changed inside a file keeps its size: only the full check (--repair) finds it, and
  // only the damaged chunk is fetched.
  {
    const int fd = ::open((folder / "main.pak").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "X", 1, 4000000), 1);
    ::close(fd);
  }
  mark = log_mark();
  ASSERT_NE(job().ready(), nullptr);
  EXPECT_NE(files_of(folder), intact_files) << "the quick check reads no contents";
  const Outcome repaired = job(ContentCheck::Full);
  ASSERT_NE(repaired.ready(), nullptr) << repaired.result.error();
  EXPECT_EQ(files_of(folder), intact_files);
  EXPECT_LE(objects_sent(mark), (1u << 20) * 11 / 10) << "one chunk of at most 1 MiB";
}

TEST_F(ContentInstall, KilledAtAnyMomentTheJobLeavesARevisionThatPlaysAndResumes) {
  publish(1);
  ASSERT_NE(job().ready(), nullptr);
  const auto old_files = files_of(*installed_folder());
  // A next revision with much to fetch.
  write_file(content_ / "main.pak", random_bytes(24 << 20, 11));
  write_file(content_ / "data" / "more.bin", random_bytes(16 << 20, 12));
  publish(2);
  const auto new_files = files_of(content_);

  std::mt19937 random(7);
  const std::size_t mark = log_mark();
  int kills = 0;
  for (int round = 0; round < 10; ++round) {
    const pid_t child = start_job_process();
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
    ::kill(-child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    kills += WIFSIGNALED(status) || WEXITSTATUS(status) != 0 ? 1 : 0;
    // Whichever revision the stored feeds name is complete and intact.
    const auto folder = installed_folder();
    ASSERT_TRUE(folder);
    const auto now = files_of(*folder);
    EXPECT_TRUE(now == old_files || now == new_files) << "round " << round;
  }
  const Outcome finished = job();
  ASSERT_NE(finished.ready(), nullptr) << finished.result.error();
  EXPECT_EQ(files_of(*finished.ready()->content_path), new_files);
  // What a kill loses is at most one journal batch and the transfers in flight.
  EXPECT_LE(objects_sent(mark), (40u << 20) + static_cast<std::uint64_t>(kills) * (64u << 20));
}

TEST_F(ContentInstall, TwoLaunchersInstallingAtOnceEndWithOneIntactRevisionFetchedOnce) {
  write_file(content_ / "main.pak", random_bytes(24 << 20, 21));
  const Content content = publish(1);
  const std::size_t mark = log_mark();
  const pid_t first = start_job_process("", "first.out");
  const pid_t second = start_job_process("", "second.out");
  for (const pid_t child : {first, second}) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const fs::path folder = launcher::updates::content_folder(root_, content);
  EXPECT_EQ(read_file(home_ / "first.out"), "ready " + folder.string() + "\n");
  EXPECT_EQ(read_file(home_ / "second.out"), "ready " + folder.string() + "\n");
  EXPECT_EQ(files_of(folder), files_of(content_));
  EXPECT_FALSE(fs::exists(root_ / "content" / (content.manifest + ".staging")));
  // The one that waited found the revision in place: every chunk came once (the game's
  // executable, not content, comes to each).
  std::uint64_t chunks = 0;
  for (const auto& chunk : manifest(content).chunks) chunks += chunk.stored;
  const auto release = launcher::updates::verify(
      quillmere::test::bytes(read_file(service_->releases() / "macos-arm64.json")));
  ASSERT_TRUE(release);
  EXPECT_LE(objects_sent(mark), content.size + chunks + 2 * release->game.size);
}

TEST_F(ContentInstall, ADiskTooSmallFailsBeforeTheDownloadAndLosesNothing) {
  if (shell("unshare -m true 2>/dev/null").status != 0) GTEST_SKIP() << "no mount namespace";
  write_file(content_ / "main.pak", random_bytes(40 << 20, 13));
  publish(1);
  // HOME on a 48 MiB tmpfs of the job's own mount namespace: 40 MiB plus the margin do not fit.
  const pid_t child = start_job_process("unshare -m sh -c 'mount -t tmpfs -o size=48m none " +
                                        home_.path().string() + " && exec \"$0\" \"$@\"' ");
  int status = 0;
  ::waitpid(child, &status, 0);
  // The job's output was opened before the tmpfs covered HOME, so it outlives the namespace.
  EXPECT_EQ(read_file(home_ / "job.out"), "failed Check permissions and free space.\n");
  const auto release = launcher::updates::verify(
      quillmere::test::bytes(read_file(service_->releases() / "macos-arm64.json")));
  ASSERT_TRUE(release && release->content);
  EXPECT_LE(objects_sent(), release->content->size + release->game.size) << "no chunk was fetched";
}

}  // namespace
