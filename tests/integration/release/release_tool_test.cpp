// quillmere-release as the studio runs it: keygen and pubkey, publish and its refusals, verify, the
// command-line conventions, and the round trip from a published feed through the launcher's
// verify() and latest(). Launcher files are the real launcher executables of this build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pty.h>

#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "quillmere/sha256.hpp"
#include "support/files.hpp"
#include "support/signing.hpp"
#include "support/temp_folder.hpp"
#include "updates/artifact.hpp"
#include "updates/content_manifest.hpp"
#include "updates/feed.hpp"
#include "updates/root.hpp"

namespace {

using launcher::updates::Artifact;
using launcher::updates::Release;
using namespace quillmere::test;
using quillmere::test::read_file;
using quillmere::test::write_file;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

constexpr std::uint64_t BUILD = QUILLMERE_TEST_LAUNCHER_BUILD;

// The first bytes of executables of each format the tool tells apart, in their own byte orders.
std::string little_endian(std::uint64_t value, std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}
std::string big_endian(std::uint32_t value) {
  std::string bytes = little_endian(value, 4);
  return {bytes.rbegin(), bytes.rend()};
}
constexpr std::uint32_t CPU_ARM64 = 0x0100000c;
constexpr std::uint32_t CPU_X86_64 = 0x01000007;
constexpr std::uint16_t EM_X86_64 = 62;
constexpr std::uint16_t EM_AARCH64 = 183;
// mach_header_64: magic, cputype, cpusubtype, filetype (2 executable, 6 library), ncmds,
// sizeofcmds, flags, reserved.
std::string mach_o(std::uint32_t cpu, std::uint32_t filetype = 2) {
  return little_endian(0xfeedfacf, 4) + little_endian(cpu, 4) + little_endian(0, 4) +
         little_endian(filetype, 4) + std::string(16, '\0');
}
// A universal file: its big-endian table of parts (cputype, cpusubtype, offset, size, align).
std::string universal(const std::vector<std::uint32_t>& cpus) {
  std::string bytes = big_endian(0xcafebabe) + big_endian(static_cast<std::uint32_t>(cpus.size()));
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    bytes += big_endian(cpus[i]) + big_endian(0) + big_endian(0x4000 * (i + 1)) +
             big_endian(0x4000) + big_endian(14);
  }
  return bytes + std::string(64, '\0');
}
// The ELF identification and header up to e_machine: class, data (1 little-endian), version,
// then e_type (2 executable, 3 position-independent, 1 object file) and e_machine.
std::string elf(std::uint16_t machine, std::uint16_t type = 3, char elf_class = 2, char data = 1) {
  return std::string(
             "\x7f"
             "ELF") +
         elf_class + data + '\1' + std::string(9, '\0') + little_endian(type, 2) +
         little_endian(machine, 2) + std::string(44, '\0');
}
const std::string MAC = mach_o(CPU_ARM64);

// This build's launchers and game behind a Mach-O arm64 header, as a macos-arm64 feed must carry
// them (the launchers keep the build number they carry). Made once, when a test first asks.
std::filesystem::path with_header(const std::filesystem::path& built, const std::string& header,
                                  const std::string& name) {
  static const TempFolder folder("release-fixtures");
  const auto path = folder / name;
  if (!std::filesystem::exists(path)) write_file(path, header + read_file(built));
  return path;
}
std::filesystem::path mac_launcher() {
  return with_header(QUILLMERE_TEST_LAUNCHER, MAC, "launcher");
}
std::filesystem::path mac_launcher_next() {
  return with_header(QUILLMERE_TEST_LAUNCHER_NEXT, MAC, "launcher-next");
}
std::filesystem::path mac_game_program() {
  return with_header(QUILLMERE_TEST_GAME, MAC, "game");
}

// Runs the built tool with `args`, its output collected through files in `scratch`; with
// `terminal`, its standard input is a terminal.
Outcome run_tool(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                 bool terminal = false) {
  const auto out_path = scratch / "stdout";
  const auto err_path = scratch / "stderr";
  std::vector<char*> argv;
  std::string program = QUILLMERE_RELEASE_TOOL;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int controller = -1;
  const pid_t child = terminal ? ::forkpty(&controller, nullptr, nullptr, nullptr) : ::fork();
  if (child == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Outcome run;
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  if (controller >= 0) ::close(controller);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

std::string digest_of(std::string_view content) {
  quillmere::Sha256 hash;
  hash.update(bytes(content));
  std::array<std::uint8_t, 32> digest{};
  hash.finish(digest);
  return launcher::updates::sha(digest);
}

// Every file under a folder with its content: what "unchanged" is measured by.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files[entry.path().lexically_relative(folder).string()] = read_file(entry.path());
  }
  return files;
}

class ReleaseTool : public testing::Test {
 protected:
  void SetUp() override { write_file(work / "game", game); }

  Outcome run(const std::vector<std::string>& args, bool terminal = false) {
    return run_tool(args, work.path(), terminal);
  }

  Outcome publish(std::uint64_t revision, std::uint64_t build, const std::string& version = "1.2.3",
                  const std::filesystem::path& launcher_file = mac_launcher(),
                  const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"publish",
                                     "--key",
                                     dev_release_key(),
                                     "--releases",
                                     releases,
                                     "--version",
                                     version,
                                     "--revision",
                                     std::to_string(revision),
                                     "--launcher-build",
                                     std::to_string(build),
                                     "--game",
                                     work / "game",
                                     "--launcher",
                                     launcher_file};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }

  std::string feed(std::string_view platform = "macos-arm64") {
    return read_file(releases / (std::string(platform) + ".json"));
  }
  std::string public_hex() { return launcher::updates::sha(public_key()); }

  TempFolder work;
  std::filesystem::path releases = work / "releases";
  std::string game = MAC + std::string(200000, 'g') + "end of game";
};

TEST_F(ReleaseTool, KeygenWritesAnOwnerOnlyKeyAndPubkeyPrintsItsPublicHalfAgain) {
  const auto key = work / "studio.key";
  const Outcome made = run({"keygen", key});
  ASSERT_EQ(made.status, 0) << made.err;
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(key).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(made.out, launcher::updates::sha(public_key(key)) + "\n");

  const Outcome printed = run({"pubkey", key});
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, made.out);

  const std::string before = read_file(key);
  const Outcome again = run({"keygen", key});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "quillmere-release: " + key.string() + " already exists; not replacing it\n");
  EXPECT_EQ(read_file(key), before);
}

// A key protected by a passphrase is read with --passphrase-file, and nothing ever prompts, even
// with a terminal on standard input.
TEST_F(ReleaseTool, ProtectedKeyNeedsItsPassphraseFileAndNeverPrompts) {
  const auto key = work / "protected.key";
  write_file(work / "passphrase", "open sesame\n");
  write_file(work / "wrong", "open sesame!\n");
  const std::string make = "openssl pkcs8 -topk8 -v2 aes-256-cbc -in '" +
                           dev_release_key().string() + "' -out '" + key.string() +
                           "' -passout 'file:" + (work / "passphrase").string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_EQ(read_file(key).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);

  const Outcome opened =
      run({"pubkey", key, "--passphrase-file=" + (work / "passphrase").string()});
  EXPECT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(opened.out, public_hex() + "\n");

  for (const bool terminal : {false, true}) {
    const Outcome refused = run({"pubkey", key}, terminal);
    EXPECT_EQ(refused.status, 1) << terminal;
    EXPECT_EQ(refused.out, "") << terminal;
    const std::string line = "quillmere-release: " + key.string() +
                             " is protected by a passphrase; give it with --passphrase-file";
    EXPECT_NE((refused.err).find(line), std::string::npos) << refused.err;
  }
  const Outcome wrong = run({"pubkey", key, "--passphrase-file", work / "wrong"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "quillmere-release: the passphrase does not open " + key.string() + "\n");

  std::vector<std::string> args = {"publish",
                                   "--key",
                                   key,
                                   "--passphrase-file",
                                   work / "passphrase",
                                   "--releases",
                                   releases,
                                   "--version",
                                   "1",
                                   "--revision",
                                   "1",
                                   "--launcher-build",
                                   std::to_string(BUILD),
                                   "--game",
                                   work / "game",
                                   "--launcher",
                                   mac_launcher()};
  const Outcome published = run(args);
  EXPECT_EQ(published.status, 0) << published.err;
  EXPECT_TRUE(launcher::updates::verify(bytes(feed()), public_key()).has_value());
}

TEST_F(ReleaseTool, PublishedFeedVerifiesAndIsWhatLatestReturns) {
  const std::uint64_t before = launcher::updates::utc_now();
  const Outcome published = publish(3, BUILD);
  ASSERT_EQ(published.status, 0) << published.err;
  const std::uint64_t after = launcher::updates::utc_now();

  const std::string launcher_bytes = read_file(mac_launcher());
  Release expected{
      .version = "1.2.3",
      .platform = "macos-arm64",
      .revision = 3,
      .launcher_build = BUILD,
      .game = {digest_of(game), game.size()},
      .launcher = {digest_of(launcher_bytes), launcher_bytes.size()},
      .content = std::nullopt,
  };
  const std::string bytes_written = feed();
  const auto verified = launcher::updates::verify(bytes(bytes_written), public_key());
  ASSERT_TRUE(verified.has_value());
  // Signed to expire in 90 days unless told otherwise.
  ASSERT_TRUE(verified->expires.has_value());
  EXPECT_GE(*verified->expires, before + 90 * 86400);
  EXPECT_LE(*verified->expires, after + 90 * 86400);
  expected.expires = verified->expires;
  EXPECT_EQ(*verified, expected);
  EXPECT_EQ(read_file(releases / (expected.game.sha256 + ".bin")), game);
  EXPECT_EQ(read_file(releases / (expected.launcher.sha256 + ".bin")), launcher_bytes);
  // No temporary file left behind: the artifacts, the feed and its copy under revisions/.
  EXPECT_EQ(snapshot(releases).size(), 4u);
  EXPECT_EQ(read_file(releases / "revisions" / "macos-arm64" / "3.json"), bytes_written);

  // The envelope is the compact form the service sends.
  const auto envelope = launcher::updates::read_envelope(bytes_written);
  ASSERT_TRUE(envelope.has_value());
  EXPECT_EQ(envelope->payload, release_json(expected));
  EXPECT_EQ(bytes_written, quillmere::test::envelope(envelope->payload, envelope->signature));

  // The tool's own verify says the same.
  const Outcome checked =
      run({"verify", "--public-key", public_hex(), releases / "macos-arm64.json"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("revision: 3\n"), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("launcher_build: " + std::to_string(BUILD) + "\n"), std::string::npos)
      << checked.out;

  // Stored in an install root the way the launch job stores it, it is the latest release.
  if (!dev_key_is_release_key()) GTEST_SKIP() << "the build was given another release key";
  TempFolder root;
  ASSERT_TRUE(launcher::updates::atomic_write(root / "3.json", bytes(bytes_written),
                                              launcher::updates::FileKind::Data));
  EXPECT_EQ(launcher::updates::latest(root.path()), expected);
}

TEST_F(ReleaseTool, PublishesANewerLauncherOverAnOlderRelease) {
  ASSERT_EQ(publish(3, BUILD).status, 0);
  const Outcome newer = publish(4, BUILD + 1, "1.3", mac_launcher_next());
  ASSERT_EQ(newer.status, 0) << newer.err;
  const auto verified = launcher::updates::verify(bytes(feed()), public_key());
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(verified->revision, 4u);
  EXPECT_EQ(verified->launcher_build, BUILD + 1);
  EXPECT_EQ(verified->launcher.sha256, digest_of(read_file(mac_launcher_next())));
  EXPECT_EQ(snapshot(releases).size(), 6u);  // old artifacts and both revisions' feeds stay
}

// A revision names one release: published again it changes nothing, and other content under it is
// refused.
TEST_F(ReleaseTool, TheSameRevisionAgainIsANoOpOnlyWithTheSameContent) {
  ASSERT_EQ(publish(3, BUILD).status, 0);
  const auto before = snapshot(releases);
  const Outcome again = publish(3, BUILD);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "revision 3 is already published with this content; nothing changed\n");
  EXPECT_EQ(snapshot(releases), before);

  const Outcome other = publish(3, BUILD, "1.2.3 again");
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err,
            "quillmere-release: revision 3 is already published with other content; publish it "
            "as revision 4\n");
  EXPECT_EQ(snapshot(releases), before);
}

// Content folders: chunked into objects the launcher's own readers take, reused across revisions,
// checked completely by verify, pruned by revision.
class ReleaseContent : public ReleaseTool {
 protected:
  void SetUp() override {
    ReleaseTool::SetUp();
    std::filesystem::create_directories(content / "data");
    std::string big(3u << 20, '\0');
    std::uint64_t state = 42;
    for (char& c : big) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      c = static_cast<char>(state >> 56);
    }
    write_file(content / "data" / "big.pak", big);
    write_file(content / "data" / "notes.txt", std::string(100000, 'n'));
    write_file(content / "run.sh", "#!/bin/sh\n");
    std::filesystem::permissions(content / "run.sh", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    write_file(content / "empty", "");
  }

  Outcome publish_content(std::uint64_t revision) {
    return publish(revision, BUILD, "1.2.3", mac_launcher(), {"--content", content});
  }

  std::optional<launcher::updates::Content> published_content() {
    const auto release = launcher::updates::verify(bytes(feed()), public_key());
    return release ? release->content : std::nullopt;
  }

  launcher::updates::Manifest manifest() {
    const auto named = published_content();
    if (!named) throw std::runtime_error("no content in the feed");
    auto read =
        launcher::updates::read_manifest(bytes(read_file(releases / (named->manifest + ".bin"))));
    if (!read) throw std::runtime_error(read.error());
    return *read;
  }

  Outcome verify_feed() {
    return run({"verify", "--public-key", public_hex(), releases / "macos-arm64.json"});
  }

  std::filesystem::path content = work / "content";
};

TEST_F(ReleaseContent, PublishedContentReadsBackAndVerifiesChunkByChunk) {
  const Outcome published = publish_content(1);
  ASSERT_EQ(published.status, 0) << published.err;
  const auto m = manifest();
  ASSERT_EQ(m.files.size(), 4u);
  EXPECT_EQ(m.files[0].path, "data/big.pak");
  EXPECT_EQ(m.files[0].size, 3u << 20);
  EXPECT_GE(m.files[0].chunk_count, 2u);  // at most 1 MiB a chunk
  EXPECT_EQ(m.files[2].path, "empty");
  EXPECT_EQ(m.files[2].chunk_count, 0u);
  EXPECT_TRUE(m.files[3].executable);
  EXPECT_FALSE(m.files[0].executable);
  // Random bytes stay raw; repeated ones are compressed.
  EXPECT_FALSE(m.chunks_of(m.files[0])[0].compressed());
  EXPECT_TRUE(m.chunks_of(m.files[1])[0].compressed());
  for (const auto& chunk : m.chunks) {
    EXPECT_EQ(std::filesystem::file_size(releases / (launcher::updates::sha(chunk.id) + ".bin")),
              chunk.stored);
  }

  const Outcome checked = verify_feed();
  ASSERT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("4 files, " + std::to_string((3u << 20) + 100010) + " bytes"),
            std::string::npos)
      << checked.out;

  // One chunk object altered: verify names it.
  const auto victim = releases / (launcher::updates::sha(m.chunks[1].id) + ".bin");
  std::string altered = read_file(victim);
  altered[7] = static_cast<char>(altered[7] ^ 1);
  write_file(victim, altered);
  const Outcome broken = verify_feed();
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("content verification failed: 1 of "), std::string::npos) << broken.err;
}

TEST_F(ReleaseContent, ANextRevisionWritesOnlyTheChunksThatChangedAndPruneKeepsWhatIsNamed) {
  ASSERT_EQ(publish_content(1).status, 0);
  const auto first = manifest();
  // Bytes inserted inside the large file shift everything behind them; a file added, one removed.
  std::string big = read_file(content / "data" / "big.pak");
  big.insert(1500000, std::string(777, 'x'));
  write_file(content / "data" / "big.pak", big);
  write_file(content / "added.bin", "new file");
  std::filesystem::remove(content / "empty");
  const Outcome next = publish_content(2);
  ASSERT_EQ(next.status, 0) << next.err;
  const auto second = manifest();
  std::set<std::array<std::uint8_t, 32>> old_ids;
  for (const auto& chunk : first.chunks) old_ids.insert(chunk.id);
  std::size_t reused = 0;
  for (const auto& chunk : second.chunks_of(second.files[1])) reused += old_ids.contains(chunk.id);
  EXPECT_GE(reused + 2, second.files[1].chunk_count)
      << "only the chunk around the insertion is new";
  EXPECT_NE(next.out.find("(2 new chunks"), std::string::npos) << next.out;

  ASSERT_EQ(
      run({"prune", "--public-key", public_hex(), "--releases", releases, "--keep", "2"}).status,
      0);
  const auto both = snapshot(releases);
  const Outcome pruned =
      run({"prune", "--public-key", public_hex(), "--releases", releases, "--keep", "1"});
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_TRUE(pruned.out.starts_with("kept 1 revisions; removed 1 older revisions, 2 objects, "))
      << pruned.out;
  EXPECT_EQ(both.size() - snapshot(releases).size(), 3u);  // two objects and one revision's feed
  EXPECT_EQ(verify_feed().status, 0);
}

TEST_F(ReleaseContent, RefusesPathsAndFilesTheLauncherCouldNotInstall) {
  struct Bad {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* says;
  };
  const Bad cases[] = {
      {"backslash", [](const auto& d) { write_file(d / "a\\b", "x"); }, "a backslash"},
      {"control", [](const auto& d) { write_file(d / "a\tb", "x"); }, "a control character"},
      {"case",
       [](const auto& d) {
         write_file(d / "Map.bin", "x");
         write_file(d / "map.bin", "y");
       },
       "differs from another path only in letter case"},
      {"unicode case",
       [](const auto& d) {
         write_file(d / "\xc3\x84.pak", "x");   // Ä, precomposed
         write_file(d / "a\xcc\x88.pak", "y");  // a and a combining diaeresis
       },
       "differs from another path only in letter case"},
      {"not utf-8", [](const auto& d) { write_file(d / "\xff.pak", "x"); }, "not UTF-8"},
      {"link", [](const auto& d) { std::filesystem::create_symlink("/etc/passwd", d / "link"); },
       "is not a regular file"},
  };
  for (const auto& bad : cases) {
    const auto folder = work / bad.name;
    std::filesystem::create_directories(folder);
    bad.make(folder);
    const Outcome refused =
        publish(1, BUILD, "1.2.3", mac_launcher(), {"--content", folder.string()});
    EXPECT_EQ(refused.status, 1) << bad.name;
    EXPECT_NE(refused.err.find(bad.says), std::string::npos) << bad.name << ": " << refused.err;
    EXPECT_FALSE(std::filesystem::exists(releases / "macos-arm64.json")) << bad.name;
  }
}

TEST_F(ReleaseTool, PlatformNamesTheFeedAndIsInItsPayload) {
  ASSERT_EQ(publish(2, BUILD).status, 0);
  const std::string mac_feed = feed();
  // Revision 1 for another platform: each platform's feed has its own numbers.
  write_file(work / "game", elf(EM_X86_64) + "the Linux game");
  const Outcome linux_build = publish(
      1, BUILD, "1.2.3", with_header(QUILLMERE_TEST_LAUNCHER, elf(EM_X86_64), "launcher-elf"),
      {"--platform=linux-x86_64"});
  ASSERT_EQ(linux_build.status, 0) << linux_build.err;
  EXPECT_EQ(feed(), mac_feed);
  const auto envelope = launcher::updates::read_envelope(feed("linux-x86_64"));
  ASSERT_TRUE(envelope.has_value());
  const auto payload = launcher::updates::read_release(envelope->payload);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->platform, "linux-x86_64");
  EXPECT_EQ(payload->revision, 1u);

  const auto linux_feed = releases / "linux-x86_64.json";
  EXPECT_EQ(run({"verify", "--platform", "linux-x86_64", "--public-key", public_hex(), linux_feed})
                .status,
            0);
  const Outcome wrong_platform = run({"verify", "--public-key", public_hex(), linux_feed});
  EXPECT_EQ(wrong_platform.status, 1);
  EXPECT_EQ(wrong_platform.err,
            "quillmere-release: release verification failed: the release is for platform "
            "'linux-x86_64', not 'macos-arm64'\n");
}

// Each platform takes the executables its players' systems start, judged by the first bytes of
// both files; anything else is refused with what the file is and what the platform runs.
TEST_F(ReleaseTool, RefusesExecutablesOfAnotherFormatThanThePlatformRuns) {
  const std::string mac = "a Mach-O arm64 executable as macos-arm64 runs";
  const std::string x86 = "an ELF x86-64 executable as linux-x86_64 runs";
  const std::string arm = "an ELF AArch64 executable as linux-arm64 runs";
  const struct {
    std::string platform;
    std::string header;
    std::string refusal;  // empty: published
  } cases[] = {
      {"macos-arm64", mach_o(CPU_ARM64), ""},
      {"macos-arm64", universal({CPU_X86_64, CPU_ARM64}), ""},
      {"macos-arm64", universal({CPU_X86_64}),
       "is a universal Mach-O file without an arm64 part, not " + mac},
      {"macos-arm64", elf(EM_X86_64), "is an ELF x86-64 executable, not " + mac},
      {"macos-arm64", elf(EM_AARCH64), "is an ELF AArch64 executable, not " + mac},
      {"macos-arm64", mach_o(CPU_X86_64), "is a Mach-O x86-64 executable, not " + mac},
      {"macos-arm64", mach_o(CPU_ARM64, 6), "is a Mach-O arm64 file but no executable, not " + mac},
      {"macos-arm64", "#!/bin/sh\n", "is no executable, not " + mac},
      {"linux-x86_64", elf(EM_X86_64), ""},
      {"linux-x86_64", elf(EM_X86_64, 2), ""},
      {"linux-x86_64", elf(EM_AARCH64), "is an ELF AArch64 executable, not " + x86},
      {"linux-x86_64", mach_o(CPU_ARM64), "is a Mach-O arm64 executable, not " + x86},
      {"linux-x86_64", elf(EM_X86_64, 1), "is an ELF x86-64 file but no executable, not " + x86},
      {"linux-x86_64", elf(EM_X86_64, 3, 1), "is no executable, not " + x86},     // 32-bit
      {"linux-x86_64", elf(EM_X86_64, 3, 2, 2), "is no executable, not " + x86},  // big-endian
      {"linux-arm64", elf(EM_AARCH64), ""},
      {"linux-arm64", elf(EM_X86_64), "is an ELF x86-64 executable, not " + arm},
      {"linux-arm64",
       "\x7f"
       "EL",
       "is no executable, not " + arm},
      {"windows-x64", mach_o(CPU_ARM64),
       "cannot be checked: no executable format is known for platform windows-x64 (only for "
       "macos-arm64, linux-x86_64 and linux-arm64)"},
  };
  const std::filesystem::path fitting_game = work / "fitting-game";
  for (const auto& c : cases) {
    const std::string label = c.platform + " " + c.refusal;
    const std::string fitting = c.platform == "macos-arm64"   ? mach_o(CPU_ARM64)
                                : c.platform == "linux-arm64" ? elf(EM_AARCH64)
                                                              : elf(EM_X86_64);
    write_file(fitting_game, fitting + "game");
    write_file(work / "tested", c.header + read_file(QUILLMERE_TEST_LAUNCHER));
    const auto fitting_launcher = with_header(QUILLMERE_TEST_LAUNCHER, fitting, c.platform);
    // The file under test as the game, then as the launcher, the other one fitting.
    for (const bool as_game : {true, false}) {
      // For a platform of no known format the game, checked first, is refused already.
      if (!as_game && c.platform == "windows-x64") continue;
      TempFolder folder;
      const std::string game_file = as_game ? work / "tested" : fitting_game;
      const std::string launcher_file = as_game ? fitting_launcher : work / "tested";
      const Outcome outcome =
          run({"publish", "--key", dev_release_key(), "--releases", folder / "releases",
               "--version", "1", "--revision", "1", "--launcher-build", std::to_string(BUILD),
               "--game", game_file, "--launcher", launcher_file, "--platform", c.platform});
      if (c.refusal.empty()) {
        EXPECT_EQ(outcome.status, 0) << label << ": " << outcome.err;
        continue;
      }
      EXPECT_EQ(outcome.status, 1) << label;
      const std::string role = as_game ? "game" : "launcher";
      EXPECT_EQ(outcome.err, "quillmere-release: the " + role + " file " +
                                 (as_game ? game_file : launcher_file) + " " + c.refusal +
                                 "; not publishing it (--any-format would)\n")
          << label;
      EXPECT_FALSE(std::filesystem::exists(folder / "releases")) << label;
      // A development build that serves another platform's feed says so.
      const Outcome anyway = run(
          {"publish", "--key", dev_release_key(), "--releases", folder / "releases", "--version",
           "1", "--revision", "1", "--launcher-build", std::to_string(BUILD), "--game", game_file,
           "--launcher", launcher_file, "--platform", c.platform, "--any-format"});
      EXPECT_EQ(anyway.status, 0) << label << ": " << anyway.err;
    }
  }
}

// One table for the command line: each convention and each refusal, its status and its line.
struct Case {
  std::string name;
  std::function<Outcome(class ReleaseToolCase&)> attempt;
  int status;
  std::string err;  // the whole standard error, or its start when it ends in "..."
  std::string out = "";
};

class ReleaseToolCase : public ReleaseTool, public testing::WithParamInterface<Case> {
 public:
  using ReleaseTool::publish;
  using ReleaseTool::releases;
  using ReleaseTool::run;
  using ReleaseTool::work;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.name;
}

Outcome publish_with(ReleaseToolCase& t, std::vector<std::string> changes) {
  // The arguments of a valid publish, with `changes` as name/value pairs replacing or adding
  // options; a value of "" drops the option; a name starting with "+" is added once more.
  std::vector<std::pair<std::string, std::string>> options = {
      {"--key", dev_release_key()},
      {"--releases", t.releases},
      {"--version", "1.3"},
      {"--revision", "4"},
      {"--launcher-build", std::to_string(BUILD)},
      {"--game", t.work / "game"},
      {"--launcher", mac_launcher()}};
  for (std::size_t i = 0; i + 1 < changes.size(); i += 2) {
    auto found = std::find_if(options.begin(), options.end(),
                              [&](const auto& o) { return o.first == changes[i]; });
    if (changes[i].front() == '+') {
      options.emplace_back(changes[i].substr(1), changes[i + 1]);
    } else if (found == options.end()) {
      options.emplace_back(changes[i], changes[i + 1]);
    } else if (changes[i + 1].empty()) {
      options.erase(found);
    } else {
      found->second = changes[i + 1];
    }
  }
  std::vector<std::string> args = {"publish"};
  for (const auto& [name, value] : options) {
    args.push_back(name);
    args.push_back(value);
  }
  return t.run(args);
}

const std::string PUBLISH_HELP = " (see 'quillmere-release publish --help')\n";

const Case CASES[] = {
    // conventions
    {"Help", [](ReleaseToolCase& t) { return t.run({"--help"}); }, 0, "", "..."},
    {"ShortHelp", [](ReleaseToolCase& t) { return t.run({"-h"}); }, 0, "", "..."},
    {"CommandHelp",
     [](ReleaseToolCase& t) {
       return t.run({"publish", "--help"});
     },
     0, "", "..."},
    {"Version", [](ReleaseToolCase& t) { return t.run({"--version"}); }, 0, "",
     "quillmere-release 1.0\n"},
    {"OptionEqualsValue",
     [](ReleaseToolCase& t) {
       return t.run(
           {"publish", "--key=" + dev_release_key().string(), "--releases=" + t.releases.string(),
            "--version=1.3", "--revision=4", "--launcher-build=" + std::to_string(BUILD),
            "--game=" + (t.work / "game").string(), "--launcher=" + mac_launcher().string()});
     },
     0, "", "published revision 4 for macos-arm64 ..."},
    // usage mistakes: status 2
    {"NoCommand", [](ReleaseToolCase& t) { return t.run({}); }, 2,
     "quillmere-release: A subcommand is required (see 'quillmere-release --help')\n"},
    {"UnknownCommand", [](ReleaseToolCase& t) { return t.run({"frobnicate"}); }, 2,
     "quillmere-release: unknown command 'frobnicate' (see 'quillmere-release --help')\n"},
    {"MistypedCommand",
     [](ReleaseToolCase& t) {
       return t.run({"pubky", "key"});
     },
     2,
     "quillmere-release: unknown command 'pubky'; did you mean 'pubkey'? (see "
     "'quillmere-release --help')\n"},
    {"SwappedLetters", [](ReleaseToolCase& t) { return t.run({"verfiy"}); }, 2,
     "quillmere-release: unknown command 'verfiy'; did you mean 'verify'? ..."},
    {"UnknownOption",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--colour", "red"});
     },
     2, "quillmere-release: ..."},
    {"MissingKey",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--key", ""});
     },
     2, "quillmere-release: --key is required" + PUBLISH_HELP},
    {"RevisionNotANumber",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--revision", "abc"});
     },
     2,
     "quillmere-release: --revision: must be a whole number of at least 1, not 'abc'" +
         PUBLISH_HELP},
    {"RevisionZero",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--revision", "0"});
     },
     2,
     "quillmere-release: --revision: must be a whole number of at least 1, not '0'" + PUBLISH_HELP},
    {"RevisionNegative",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--revision", "-4"});
     },
     2, "quillmere-release: ..."},
    {"RevisionOctalLooking",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--revision", "010"});
     },
     2,
     "quillmere-release: --revision: must be a whole number of at least 1, not '010'" +
         PUBLISH_HELP},
    {"RevisionAbove64Bits",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--revision", "18446744073709551616"});
     },
     2, "quillmere-release: --revision: ..."},
    {"LauncherBuildZero",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--launcher-build", "0"});
     },
     2,
     "quillmere-release: --launcher-build: must be a whole number of at least 1, not '0'" +
         PUBLISH_HELP},
    {"EmptyVersion",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--version", ""});
     },
     2, "quillmere-release: ..."},
    {"VersionWithLineFeed",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--version", "1.3\n"});
     },
     2,
     "quillmere-release: --version: must not hold control characters (a line feed, a tab, ...)" +
         PUBLISH_HELP},
    {"VersionWithTab",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--version", "1\t3"});
     },
     2, "quillmere-release: --version: must not hold control characters ..."},
    {"VersionWithDelete",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--version", "1.3\x7f"});
     },
     2, "quillmere-release: --version: must not hold control characters ..."},
    {"VersionWithC1Control",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--version", "1.3\xc2\x85"});
     },
     2, "quillmere-release: --version: must not hold control characters ..."},
    {"VersionNotUtf8",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--version", "1.3\xff"});
     },
     2, "quillmere-release: --version: must be UTF-8 text" + PUBLISH_HELP},
    {"Version300Characters",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--version", std::string(300, '9')});
     },
     2, "quillmere-release: --version: must fit the ready screen: its line would be ..."},
    {"PlatformNotAName",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--platform", "../macos-arm64"});
     },
     2,
     "quillmere-release: --platform: must be 1 to 64 lower-case letters, digits, '-' and '_', "
     "starting and ending with a letter or digit (for example macos-arm64)" +
         PUBLISH_HELP},
    {"OptionTwice",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"+--game", t.work / "game"});
     },
     2, "quillmere-release: ..."},
    {"VerifyKeyNotHex",
     [](ReleaseToolCase& t) {
       return t.run({"verify", "--public-key", "abc", t.releases / "macos-arm64.json"});
     },
     2,
     "quillmere-release: --public-key: must be 64 hexadecimal digits (see 'quillmere-release "
     "verify --help')\n"},
    // failures of the work: status 1, the system's reason where it refused
    {"MissingKeyFile",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--key", t.work / "no.key"});
     },
     1, "quillmere-release: cannot read the key file ... No such file or directory\n"},
    {"MissingGame",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--game", t.work / "none"});
     },
     1, "quillmere-release: cannot open the game file ... No such file or directory\n"},
    {"MissingFeed",
     [](ReleaseToolCase& t) {
       return t.run({"verify", "--public-key", std::string(64, '0'), t.work / "none.json"});
     },
     1, "quillmere-release: cannot open ... No such file or directory\n"},
    {"RevisionBelowPublished",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--revision", "2"});
     },
     1, "quillmere-release: --revision 2 is below the published revision 3\n"},
    {"LauncherBuildBelowPublished",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--launcher-build", std::to_string(BUILD - 1)});
     },
     1, "quillmere-release: --launcher-build ... is below the published launcher build ...\n"},
    {"EmptyGame",
     [](ReleaseToolCase& t) {
       write_file(t.work / "empty", "");
       return publish_with(t, {"--game", t.work / "empty"});
     },
     1, "quillmere-release: the game file is empty\n"},
    {"OversizedGame",
     [](ReleaseToolCase& t) {
       // A sparse file one byte over the limit costs no disk.
       std::filesystem::resize_file(t.work / "game", 134217729);
       return publish_with(t, {});
     },
     1, "quillmere-release: the game file is larger than 134217728 bytes\n"},
    {"LauncherOfAnotherBuild",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--launcher", mac_launcher_next().string()});
     },
     1,
     "quillmere-release: ... is launcher build " + std::to_string(BUILD + 1) +
         ", not --launcher-build " + std::to_string(BUILD) + "\n"},
    {"MislabelledLauncher",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--launcher-build", std::to_string(BUILD + 2)});
     },
     1,
     "quillmere-release: ... is launcher build " + std::to_string(BUILD) +
         ", not --launcher-build " + std::to_string(BUILD + 2) + "\n"},
    {"NoLauncherAtAll",
     [](ReleaseToolCase& t) {
       return publish_with(t, {"--launcher", mac_game_program().string()});
     },
     1, "quillmere-release: ... is no launcher: it carries no launcher build number\n"},
    {"OtherKeyThanThePublishedFeed",
     [](ReleaseToolCase& t) {
       const auto key = t.work / "other.key";
       if (t.run({"keygen", key}).status != 0) return Outcome{};
       return publish_with(t, {"--key", key});
     },
     1,
     "quillmere-release: ... does not verify with this key (the signature does not verify with "
     "this public key); not replacing it\n"},
};

// `expected` matched whole, or by its start and end around "..." markers.
bool matches(const std::string& text, const std::string& expected) {
  std::size_t at = 0;
  std::size_t from = 0;
  for (bool first = true;; first = false) {
    const std::size_t dots = expected.find("...", from);
    const std::string piece = expected.substr(from, dots - from);
    const std::size_t found =
        first ? (text.rfind(piece, 0) == 0 ? 0 : std::string::npos) : text.find(piece, at);
    if (found == std::string::npos) return false;
    at = found + piece.size();
    if (dots == std::string::npos) return at == text.size() || piece.empty();
    from = dots + 3;
  }
}

TEST_P(ReleaseToolCase, EndsWithItsStatusAndLine) {
  ASSERT_EQ(publish(3, BUILD).status, 0);
  const auto before = snapshot(releases);
  const Case& c = GetParam();
  const Outcome outcome = c.attempt(*this);
  EXPECT_EQ(outcome.status, c.status) << outcome.err;
  EXPECT_TRUE(matches(outcome.err, c.err)) << outcome.err;
  EXPECT_TRUE(matches(outcome.out, c.out)) << outcome.out;
  if (c.status != 0) {
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(snapshot(releases), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReleaseToolCase, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& test) { return test.param.name; });

TEST_F(ReleaseTool, HelpNamesEveryCommandAndOption) {
  const Outcome help = run({"--help"});
  for (const char* command : {"keygen", "pubkey", "publish", "verify", "rollout", "refresh"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  }
  const Outcome publish_help = run({"publish", "--help"});
  EXPECT_NE(publish_help.out.find("Usage: quillmere-release publish"), std::string::npos);
  for (const char* option : {"--key", "--passphrase-file", "--releases", "--version", "--revision",
                             "--launcher-build", "--game", "--launcher", "--platform", "--channel",
                             "--expires-in", "--rollout", "--schedule", "--every"}) {
    EXPECT_NE(publish_help.out.find(option), std::string::npos) << option;
  }
}

// Help fits the terminal: every line within its width but for a word longer than the room, each
// option's value type once and its default after it.
TEST_F(ReleaseTool, HelpIsWrappedToTheTerminalWidth) {
  ::setenv("COLUMNS", "60", 1);  // standard output here is a file; COLUMNS gives the width
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"publish", "--help"}, {"verify", "--help"}}) {
    const Outcome help = run(args);
    ASSERT_EQ(help.status, 0);
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
      const bool one_word = line.find_first_not_of(' ') == line.rfind(' ') + 1;
      EXPECT_TRUE(line.size() <= 60 || one_word) << args[0] << ": " << line;
    }
  }
  ::unsetenv("COLUMNS");
  const Outcome publish_help = run({"publish", "--help"});
  EXPECT_NE(publish_help.out.find("  --platform PLATFORM "), std::string::npos) << publish_help.out;
  EXPECT_NE(publish_help.out.find("(default macos-arm64)"), std::string::npos) << publish_help.out;
  EXPECT_NE(publish_help.out.find("  --revision N (required) "), std::string::npos);
}

// verify names the check a feed fails, in the launcher's order.
TEST_F(ReleaseTool, VerifySaysWhichCheckFailed) {
  ASSERT_EQ(publish(3, BUILD).status, 0);
  const std::string good = feed();
  const auto envelope = *launcher::updates::read_envelope(good);
  auto release = *launcher::updates::read_release(envelope.payload);
  const auto with = [&](auto change) {
    Release changed = release;
    change(changed);
    return signed_feed(changed);
  };
  std::string altered = good;
  altered.replace(altered.find("1.2.3"), 5, "1.2.4");
  auto short_signature = envelope.signature;
  short_signature.pop_back();
  const struct {
    const char* name;
    std::string feed;
    std::string reason;
  } cases[] = {
      {"altered payload", altered, "the signature does not verify with this public key"},
      {"63-byte signature", quillmere::test::envelope(envelope.payload, short_signature),
       "the signature has 63 bytes, not 64"},
      {"not an envelope", "[1, 2", "the feed is no signed envelope: ..."},
      {"too large", good + std::string(8193, ' '), "the feed is larger than 8192 bytes"},
      {"payload no release", quillmere::test::envelope("{}", sign("{}")),
       "the signed payload is no release: ..."},
      {"platform", with([](Release& r) { r.platform = "MACOS-ARM64"; }),
       "the release is for platform 'MACOS-ARM64', not 'macos-arm64'"},
      {"revision 0", with([](Release& r) { r.revision = 0; }), "the revision is 0"},
      {"launcher build 0", with([](Release& r) { r.launcher_build = 0; }),
       "the launcher build is 0"},
      {"game digest", with([](Release& r) { r.game.sha256[5] = 'g'; }),
       "the game's sha256 is not 64 hexadecimal digits"},
      {"launcher size", with([](Release& r) { r.launcher.size = 134217729; }),
       "the launcher's size 134217729 is not between 1 and 134217728"},
  };
  for (const auto& c : cases) {
    write_file(work / "feed.json", c.feed);
    const Outcome checked = run({"verify", "--public-key", public_hex(), work / "feed.json"});
    EXPECT_EQ(checked.status, 1) << c.name;
    EXPECT_TRUE(
        matches(checked.err, "quillmere-release: release verification failed: " + c.reason + "\n"))
        << c.name << ": " << checked.err;
    EXPECT_EQ(checked.out, "") << c.name;
    // The launcher itself still says only its one message (a feed too large never reaches its
    // verify: fetch stops reading it).
    if (c.feed.size() > 8192) continue;
    const auto launcher_view = launcher::updates::verify(bytes(c.feed), public_key());
    ASSERT_FALSE(launcher_view.has_value()) << c.name;
    EXPECT_EQ(launcher_view.error(), launcher::message::RELEASE_VERIFICATION_FAILED) << c.name;
  }
}

}  // namespace
