// quillmere-release: what the studio runs to make a signing key, publish a signed release feed
// with its artifacts, and check a feed the way the launcher does.
#include <iostream>
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "constants.hpp"
#include "content_check.hpp"
#include "feed_check.hpp"
#include "files.hpp"
#include "publish.hpp"
#include "rollout.hpp"
#include "schedule_text.hpp"
#include "signing_key.hpp"
#include "updates/artifact.hpp"
#include "version_text.hpp"

namespace {

// Gives the public key as text through the helper that publish.cpp uses to turn a finished digest
// into an artifact's sha256 text.
std::string hex(std::span<const std::uint8_t> bytes) {
  return launcher::updates::sha(bytes);
}

// The passphrase of --passphrase-file, when one is given.
std::expected<std::optional<std::string>, std::string> passphrase(
    const std::optional<std::string>& passphrase_file) {
  // The two layers keep three results apart: no file given (an empty optional), a passphrase read,
  // and a file that could not be read (an error). Callers must test the outer layer first, or an
  // unreadable file would pass for a key without a passphrase.
  if (!passphrase_file) return std::nullopt;
  auto read = release::read_passphrase(*passphrase_file);
  if (!read) return std::unexpected(read.error());
  return std::move(*read);
}

// The key of a command that signs, with its passphrase when it has one.
std::expected<release::SigningKey, std::string> load_key(
    const std::string& key_file, const std::optional<std::string>& passphrase_file) {
  // The passphrase is read first, so an unreadable passphrase file is reported before the key file
  // is touched.
  auto secret = passphrase(passphrase_file);
  if (!secret) return std::unexpected(secret.error());
  return release::SigningKey::load(key_file, *secret);
}

// The new key exists only in memory until save_new succeeds. The public half is printed after
// that, so a printed key has its private half on disk; the other order could let someone build
// launchers for a key that was never saved.
int keygen(const CLI::App& command, const std::string& key_file) {
  auto key = release::SigningKey::generate();
  if (!key) return tool_cli::fail(command, key.error());
  if (auto saved = key->save_new(key_file); !saved) return tool_cli::fail(command, saved.error());
  std::cout << hex(key->public_key()) << '\n';
  return tool_cli::SUCCESS;
}

// Works the public key out again from the private key file and writes nothing, so it can be
// repeated at will. The output has the same form as keygen's: one line of hexadecimal digits and
// nothing else on standard output.
int pubkey(const CLI::App& command, const std::string& key_file,
           const std::optional<std::string>& passphrase_file) {
  auto key = load_key(key_file, passphrase_file);
  if (!key) return tool_cli::fail(command, key.error());
  std::cout << hex(key->public_key()) << '\n';
  return tool_cli::SUCCESS;
}

// Takes the options by value because the passphrase read here is put into them. The work is done
// by release::publish; what remains is to tell its outcomes apart for the person running the
// command: nothing changed, staged, or made current. All of these exit with success.
int publish(const CLI::App& command, release::PublishOptions options,
            const std::optional<std::string>& passphrase_file) {
  auto secret = passphrase(passphrase_file);
  if (!secret) return tool_cli::fail(command, secret.error());
  options.passphrase = std::move(*secret);
  auto published = release::publish(options);
  if (!published) return tool_cli::fail(command, published.error());
  const auto& r = published->release;
  // Must be tested before `staged`: publishing a staged revision again with the same content sets
  // both, and the message should then say that nothing changed.
  if (published->unchanged) {
    std::cout << "revision " << r.revision << " is already published with this content; nothing "
              << "changed\n";
    return tool_cli::SUCCESS;
  }
  // Also reached when the revision was already staged and only missing artifact files were put
  // back; the feed then stays the one signed before.
  if (published->staged) {
    std::cout << "staged revision " << r.revision << " for " << r.platform
              << (options.channel.empty() ? "" : " on channel " + options.channel) << '\n';
    return tool_cli::SUCCESS;
  }
  std::cout << "published revision " << r.revision << " for " << r.platform << " (launcher build "
            << r.launcher_build << ", game " << r.game.sha256 << ", launcher " << r.launcher.sha256
            << ")\n";
  // The counts cover what this run wrote. When the folder already held every chunk they say 0 new
  // chunks, though the manifest may name many.
  if (r.content) {
    std::cout << "content manifest " << r.content->manifest << " (" << published->new_chunks
              << " new chunks, " << published->new_stored << " bytes written)\n";
  }
  return tool_cli::SUCCESS;
}

// Checks in two stages: first the feed's own bytes against the key and platform, then, if the feed
// names content, the manifest and chunks on disk. Either failure ends the command with an error.
int verify(const CLI::App& command, const std::string& public_key, const std::string& feed,
           const std::string& platform, const std::optional<std::string>& releases) {
  // Dereferenced below without a test, which relies on public_key_rule having parsed the same text
  // during option parsing. A caller that skips that rule would have to test the result.
  const auto key = release::parse_public_key(public_key);
  const std::filesystem::path path = feed;
  auto file = release::open_regular(path);
  if (!file) return tool_cli::fail(command, file.error());
  // open_regular reports a missing file as an empty optional, not as an error, because publishing
  // treats that as a normal case. Here it is a failure, so ENOENT is passed by hand to get the
  // usual system wording.
  if (!*file) {
    return tool_cli::fail(command,
                          tool_cli::system_failure("cannot open " + path.string(), ENOENT));
  }
  // No launcher accepts a feed above this size, so only that much (and one byte more) is read.
  auto bytes = release::read_bounded(**file, release::MAX_FEED_BYTES, path);
  if (!bytes) return tool_cli::fail(command, bytes.error());
  // An oversized feed is not refused above: it arrives here with one byte more than the limit, and
  // check_feed has to judge the length.
  const auto release = release::check_feed(*bytes, *key, platform);
  if (!release) {
    return tool_cli::fail(command, "release verification failed: " + release.error());
  }
  // Printed as soon as the feed itself passes, so these lines also appear when the content check
  // below fails. Scripts must go by the exit code, not by the presence of output.
  std::cout << "version: " << release->version << '\n'
            << "platform: " << release->platform << '\n'
            << "revision: " << release->revision << '\n'
            << "launcher_build: " << release->launcher_build << '\n'
            << "game: " << release->game.sha256 << ' ' << release->game.size << " bytes\n"
            << "launcher: " << release->launcher.sha256 << ' ' << release->launcher.size
            << " bytes\n";
  if (release->expires) std::cout << "expires: " << *release->expires << '\n';
  // The folder is used for the manifest and its chunks alone. The game and launcher lines above
  // repeat what the feed states; those two files are not opened here.
  if (release->content) {
    // The objects lie beside the feed unless told otherwise.
    const std::filesystem::path folder =
        releases ? std::filesystem::path(*releases) : path.parent_path();
    // For FEED `out/a.json` the folder is `out`. For a bare `a.json` parent_path() is empty, and
    // the current folder stands in for it.
    const auto checked = release::check_content(*release->content, folder.empty() ? "." : folder);
    if (!checked) return tool_cli::fail(command, "content verification failed: " + checked.error());
    std::cout << "content: " << release->content->manifest << ", " << checked->files << " files, "
              << checked->bytes << " bytes, " << checked->chunks << " chunks checked\n";
  }
  return tool_cli::SUCCESS;
}

// Needs the public key alone, since pruning signs nothing. As in verify, the parsed key is
// dereferenced on the strength of public_key_rule.
int prune(const CLI::App& command, const std::string& public_key, const std::string& releases,
          std::uint64_t keep) {
  const auto key = release::parse_public_key(public_key);
  const auto pruned = release::prune(releases, keep, *key);
  if (!pruned) return tool_cli::fail(command, pruned.error());
  std::cout << "kept " << pruned->revisions_kept << " revisions; removed "
            << pruned->revisions_removed << " older revisions, " << pruned->objects_removed
            << " objects, " << pruned->bytes_removed << " bytes\n";
  return tool_cli::SUCCESS;
}

// move_rollout does the change and also words the result, so this prints its text as it comes. The
// choice of move has been settled in main.
int rollout(const CLI::App& command, const release::RolloutOptions& options) {
  auto moved = release::move_rollout(options);
  if (!moved) return tool_cli::fail(command, moved.error());
  std::cout << *moved << '\n';
  return tool_cli::SUCCESS;
}

// By value for the same reason as in publish: the passphrase is filled in here. The lines are
// printed after the whole call has succeeded; on failure the error alone is shown.
int refresh(const CLI::App& command, release::RefreshOptions options,
            const std::optional<std::string>& passphrase_file) {
  auto secret = passphrase(passphrase_file);
  if (!secret) return tool_cli::fail(command, secret.error());
  options.passphrase = std::move(*secret);
  auto refreshed = release::refresh(options);
  if (!refreshed) return tool_cli::fail(command, refreshed.error());
  for (const auto& line : *refreshed) std::cout << line << '\n';
  return tool_cli::SUCCESS;
}

// A text rule answers with nothing to accept and with the complaint to refuse. This one runs the
// very parser that verify and prune use later, which is what lets them dereference its result.
CLI::Validator public_key_rule() {
  return tool_cli::text_rule(
      [](const std::string& text) -> std::optional<std::string> {
        if (release::parse_public_key(text)) return std::nullopt;
        return std::string("must be 64 hexadecimal digits");
      },
      "HEX");
}

// The same function that release::publish calls on its options, so the command line and the
// library cannot come to accept different names.
CLI::Validator platform_rule() {
  return tool_cli::text_rule(&release::platform_problem, "PLATFORM");
}

// An empty channel means the release is for everyone, and release::publish skips the name check
// for it too. Without this exception `--channel ""` would be refused, although it means the same
// as leaving the option out.
CLI::Validator channel_rule() {
  return tool_cli::text_rule(
      [](const std::string& text) -> std::optional<std::string> {
        if (text.empty()) return std::nullopt;
        return release::platform_problem(text);
      },
      "NAME");
}

// A percentage option, 0 to 100, into `target`.
CLI::Option* add_percent(CLI::App& app, const std::string& name, std::optional<unsigned>& target,
                         const std::string& description) {
  // The callback keeps a reference to `target`, which must therefore outlive the parse. CLI11 runs
  // the check before the callback, so a refused text never reaches `target`. It stays empty when
  // the option is absent, which keeps a given 0 apart from no value at all.
  return app
      .add_option_function<std::string>(
          name, [&target](const std::string& text) { target = release::parse_percent(text); },
          description)
      ->check(tool_cli::text_rule(
          [](const std::string& text) -> std::optional<std::string> {
            if (release::parse_percent(text)) return std::nullopt;
            return "must be a whole percentage from 0 to 100, not '" + text + "'";
          },
          "PERCENT"));
}

// Shared by publish and refresh. The 1 is the lower bound; for publish the upper bound of 3650 is
// enforced in release::publish, not here. `days` keeps its starting value when the option is
// absent, so the default named in the help text has to match the options structs.
CLI::Option* add_expires_in(CLI::App& app, std::uint64_t& days) {
  return tool_cli::add_whole_number(app, "--expires-in", days, 1,
                                    "days until the signed feed expires and launchers refuse it "
                                    "(default 90, at most 3650); `refresh` moves it")
      ->type_name("DAYS");
}

// release::publish makes this check again as its first step; having it here refuses a bad version
// during parsing, before the passphrase file is read.
CLI::Validator version_rule() {
  return tool_cli::text_rule(&release::version_problem, "TEXT");
}

}  // namespace

// Runs in three phases: declare the subcommands and the variables their options write to, parse,
// then run the one command that was given. CLI11 writes through references, so those variables
// live in this function and are declared before the parse. Checks on a single value belong to the
// options; rules that join several options are partly checked after the parse.
int main(int argc, char** argv) {
  const auto app = tool_cli::make_app(
      "quillmere-release",
      "Makes feed-signing keys, publishes signed release feeds with their artifacts, and checks "
      "feeds as the launcher does.");
  // Exactly one subcommand must be given. The dispatch at the end depends on this, as it falls
  // through to verify without testing for it.
  app->require_subcommand(1);
  // The platform of this tool's own build. It is a real starting value for verify alone; the other
  // commands merely show it in their help.
  const std::string default_platform(launcher::updates::PLATFORM);

  CLI::App* keygen_command = app->add_subcommand(
      "keygen",
      "Write a new Ed25519 private key to KEYFILE (PEM, PKCS#8, permission bits 0600; an existing "
      "file is never replaced) and print its public key as 64 hexadecimal digits: the value of "
      "the QUILLMERE_RELEASE_KEY build setting for launchers that trust this key.");
  std::string keygen_file;
  keygen_command->add_option("KEYFILE", keygen_file, "where to write the new key")->required();

  CLI::App* pubkey_command = app->add_subcommand(
      "pubkey", "Print the public key of the private key in KEYFILE as 64 hexadecimal digits.");
  std::string pubkey_file;
  // Optional, so that leaving the option out (a key without a passphrase) differs from naming a
  // file that cannot be read.
  std::optional<std::string> pubkey_passphrase;
  pubkey_command->add_option("KEYFILE", pubkey_file, "an Ed25519 private key (PEM)")->required();
  pubkey_command
      ->add_option("--passphrase-file", pubkey_passphrase,
                   "a file whose first line is the key's passphrase")
      ->type_name("FILE");

  CLI::App* publish_command = app->add_subcommand(
      "publish",
      "Copy a release's game and launcher files into DIR as <sha256>.bin, then write the signed "
      "feed DIR/<platform>.json, each through an atomic write. Refuses, leaving DIR unchanged: a "
      "revision or launcher build below the feed already in DIR, the same revision with other "
      "content (the same content again changes nothing), a feed in DIR that does not verify with "
      "KEYFILE, an empty artifact or one above 134217728 bytes, a game or launcher that is no "
      "executable of the platform, a launcher file that is not the launcher build given, a version "
      "the ready screen cannot show. Never asks for a "
      "passphrase.");
  // Some options write straight into this struct. The paths, the schedule and the step time are
  // first taken as text and moved in after the parse, where they can be converted.
  release::PublishOptions options;
  std::string key_file, releases, game, launcher_file;
  std::optional<std::string> publish_passphrase;
  publish_command->add_option("--key", key_file, "Ed25519 private key (from keygen)")
      ->required()
      ->type_name("KEYFILE");
  publish_command
      ->add_option("--passphrase-file", publish_passphrase,
                   "a file whose first line is the key's passphrase")
      ->type_name("FILE");
  publish_command
      ->add_option("--releases", releases,
                   "the folder the game service serves as /releases/ (made if missing)")
      ->required()
      ->type_name("DIR");
  publish_command
      ->add_option("--version", options.version,
                   "the version shown to players on the ready screen (no control characters, "
                   "short enough for its line)")
      ->required()
      ->check(version_rule());
  tool_cli::add_whole_number(*publish_command, "--revision", options.revision, 1,
                             "release number, at least 1")
      ->required();
  // Compared with the build number found inside the launcher file, and refused when it is below
  // that of the current or staged feed. It is thus a cross-check on the file, not a free label.
  tool_cli::add_whole_number(*publish_command, "--launcher-build", options.launcher_build, 1,
                             "build number of the launcher file, at least 1")
      ->required();
  publish_command->add_option("--game", game, "the game executable")->required()->type_name("FILE");
  publish_command->add_option("--launcher", launcher_file, "the launcher executable")
      ->required()
      ->type_name("FILE");
  // Left empty, the feed is written without a content key at all, which is different from naming
  // an empty folder.
  std::optional<std::string> content_folder;
  publish_command
      ->add_option("--content", content_folder,
                   "the game's content folder: every file split into chunks by their bytes, each "
                   "chunk stored once as <sha256>.bin (zstd, or raw when that is not smaller), "
                   "then a manifest of paths, sizes, executable bits and chunks, which the feed "
                   "names; only chunks DIR does not hold yet are written")
      ->type_name("FOLDER");
  // default_str changes the help text and not the value. Without the option the platform is
  // whatever PublishOptions starts with, so the two have to agree.
  publish_command
      ->add_option("--platform", options.platform,
                   "the platform the release is for; names the feed")
      ->type_name("PLATFORM")
      ->default_str(default_platform)
      ->check(platform_rule());
  publish_command
      ->add_option("--channel", options.channel,
                   "publish for the players on this channel (set-channel) instead of everyone")
      ->check(channel_rule());
  add_expires_in(*publish_command, options.expires_in_days);
  // Giving the option is what stages a release, not its size: `--rollout 0` stages the release
  // with a share of 0, while no option publishes it for everyone at once.
  add_percent(*publish_command, "--rollout", options.rollout,
              "stage the release beside the current one for this share of the players");
  // Kept as text so that an empty string can stand for an option that was not given; both are
  // parsed again after the parse, once their checks have passed.
  std::string schedule_text, every_text;
  publish_command
      ->add_option("--schedule", schedule_text,
                   "stage the release with rising shares, the first at once (for example "
                   "1,5,20,50,100)")
      ->check(tool_cli::text_rule(
          [](const std::string& text) -> std::optional<std::string> {
            if (release::parse_schedule(text)) return std::nullopt;
            return "must be rising percentages separated by commas, not '" + text + "'";
          },
          "PERCENTS"));
  // The check sees this text alone, so it cannot tell whether a schedule came with it. That
  // pairing is tested after the parse, and release::publish refuses a schedule whose step time is
  // 0.
  publish_command
      ->add_option("--every", every_text, "time between schedule steps (24h, 30m, 90s, 2d)")
      ->check(tool_cli::text_rule(
          [](const std::string& text) -> std::optional<std::string> {
            if (release::parse_span(text)) return std::nullopt;
            return "must be a time span such as 24h, 30m, 90s or 2d, not '" + text + "'";
          },
          "SPAN"));
  // Lifts the executable format check and no other: the launcher must still carry the build number
  // given with --launcher-build.
  publish_command->add_flag(
      "--any-format", options.any_format,
      "publish a game and launcher of any executable format, for a development build that "
      "serves another platform's feed (the demo's Linux launcher built as macos-arm64); without "
      "it, macos-arm64 takes Mach-O arm64 executables, linux-x86_64 and linux-arm64 ELF ones");

  CLI::App* verify_command = app->add_subcommand(
      "verify",
      "Check FEED exactly as the launcher does (signature, format, content) against the public "
      "key HEX and print the release's fields, or which check failed.");
  std::string public_key, feed;
  // Set explicitly, so here the value used without the option and the default shown in the help
  // come from the same variable.
  std::string verify_platform = default_platform;
  verify_command->add_option("--public-key", public_key, "the feed-signing public key")
      ->required()
      ->check(public_key_rule());
  verify_command
      ->add_option("--platform", verify_platform, "the platform the launcher is built for")
      ->type_name("PLATFORM")
      ->default_str(default_platform)
      ->check(platform_rule());
  verify_command->add_option("FEED", feed, "the feed file")->required();
  // Stays empty unless given, and verify then falls back to the feed's own folder.
  std::optional<std::string> verify_releases;
  verify_command
      ->add_option("--releases", verify_releases,
                   "where the content's objects are, when the feed names content: every chunk is "
                   "read, decoded and hashed (default: the feed's folder)")
      ->type_name("DIR");

  CLI::App* prune_command = app->add_subcommand(
      "prune",
      "Remove every <sha256>.bin of DIR that neither a current feed nor one of the last N "
      "published revisions of its platform names (artifacts, content manifests and chunks), and "
      "the older revisions' kept feeds. Only feeds that verify with the public key count.");
  std::string prune_key, prune_releases;
  // The option is required, so this starting value is not used by a successful parse.
  std::uint64_t keep = 1;
  prune_command->add_option("--public-key", prune_key, "the feed-signing public key")
      ->required()
      ->check(public_key_rule());
  prune_command->add_option("--releases", prune_releases, "the releases folder")
      ->required()
      ->type_name("DIR");
  tool_cli::add_whole_number(*prune_command, "--keep", keep, 1,
                             "how many of the newest revisions keep their objects, at least 1")
      ->required();

  CLI::App* rollout_command = app->add_subcommand(
      "rollout",
      "Move the staged release of a platform: a larger share of the players (--percent; a share "
      "never shrinks, so players given the staged release keep it), --halt (the schedule stops "
      "where it is), --resume, or --complete (the staged feed becomes the current one).");
  release::RolloutOptions rollout_options;
  std::string rollout_releases;
  // Optional because 0 is a percentage that can be given; a plain number could not show whether
  // --percent was used.
  std::optional<unsigned> rollout_percent;
  bool halt = false, resume = false, complete = false;
  rollout_command->add_option("--releases", rollout_releases, "the releases folder")
      ->required()
      ->type_name("DIR");
  rollout_command
      ->add_option("--platform", rollout_options.platform,
                   "the platform (default " + default_platform + ")")
      ->check(platform_rule());
  rollout_command->add_option("--channel", rollout_options.channel, "the channel (default none)")
      ->check(channel_rule());
  // The option pointers of the four moves are kept for the exclusions below.
  auto* percent_option =
      add_percent(*rollout_command, "--percent", rollout_percent, "the new share of the players");
  auto* halt_option = rollout_command->add_flag("--halt", halt, "stop where the rollout stands");
  auto* resume_option =
      rollout_command->add_flag("--resume", resume, "go on with the schedule from now");
  auto* complete_option = rollout_command->add_flag(
      "--complete", complete, "make the staged release the current one for every player");
  // CLI11 makes an exclusion work both ways, so each pair is named once: three with --percent, two
  // more with --halt, one with --resume, six pairs for four options. A fifth move would have to be
  // excluded with all four.
  percent_option->excludes(halt_option)->excludes(resume_option)->excludes(complete_option);
  halt_option->excludes(resume_option)->excludes(complete_option);
  resume_option->excludes(complete_option);

  // Has no --channel option, because one run covers the feeds of every channel of the platform.
  CLI::App* refresh_command = app->add_subcommand(
      "refresh",
      "Re-sign the current and staged feeds of a platform, on every channel, with a new expiry "
      "and no other change: run it from a scheduled job well before the feeds expire.");
  release::RefreshOptions refresh_options;
  std::string refresh_key, refresh_releases;
  std::optional<std::string> refresh_passphrase;
  refresh_command->add_option("--key", refresh_key, "Ed25519 private key (from keygen)")
      ->required()
      ->type_name("KEYFILE");
  refresh_command
      ->add_option("--passphrase-file", refresh_passphrase,
                   "a file whose first line is the key's passphrase")
      ->type_name("FILE");
  refresh_command->add_option("--releases", refresh_releases, "the releases folder")
      ->required()
      ->type_name("DIR");
  refresh_command
      ->add_option("--platform", refresh_options.platform,
                   "the platform (default " + default_platform + ")")
      ->check(platform_rule());
  add_expires_in(*refresh_command, refresh_options.expires_in_days);

  // A value here is the exit code to stop with. Everything below relies on a finished parse:
  // required options are filled in and the single-value checks have passed.
  if (auto end = tool_cli::parse(*app, argc, argv)) return *end;

  // A CLI::App converts to true when its subcommand was given on the command line.
  if (*keygen_command) return keygen(*keygen_command, keygen_file);
  if (*pubkey_command) return pubkey(*pubkey_command, pubkey_file, pubkey_passphrase);
  if (*publish_command) {
    options.key = key_file;
    options.releases = releases;
    options.game = game;
    options.launcher = launcher_file;
    // Can be dereferenced because the option's check parsed the same text. From `1,5,20,50,100`,
    // new_rollout starts the release at 1 percent and keeps 5, 20, 50 and 100 as the steps to
    // come.
    if (!schedule_text.empty()) options.schedule = *release::parse_schedule(schedule_text);
    if (!every_text.empty()) options.every = *release::parse_span(every_text);
    // Has to be caught here: without a schedule release::publish never looks at the step time, so
    // a lone --every would be ignored in silence.
    if (!every_text.empty() && schedule_text.empty()) {
      return tool_cli::usage_error(*publish_command, "--every goes with --schedule");
    }
    // release::publish refuses this pair as well, but from here it is reported as wrong usage
    // before any file is opened.
    if (options.rollout && !schedule_text.empty()) {
      return tool_cli::usage_error(*publish_command, "--rollout and --schedule do not go together");
    }
    if (content_folder) options.content = *content_folder;
    return publish(*publish_command, std::move(options), publish_passphrase);
  }
  if (*prune_command) return prune(*prune_command, prune_key, prune_releases, keep);
  if (*rollout_command) {
    rollout_options.releases = rollout_releases;
    // The exclusions leave at most one of these set, so the order of the tests does not matter.
    // `--percent 0` counts as given, since the optional is tested and not its number. The
    // exclusions do not demand that one be present, hence the usage error in the last branch.
    if (rollout_percent) {
      rollout_options.move = release::RolloutMove::Percent;
      rollout_options.percent = *rollout_percent;
    } else if (halt) {
      rollout_options.move = release::RolloutMove::Halt;
    } else if (resume) {
      rollout_options.move = release::RolloutMove::Resume;
    } else if (complete) {
      rollout_options.move = release::RolloutMove::Complete;
    } else {
      return tool_cli::usage_error(*rollout_command,
                                   "give one of --percent, --halt, --resume, --complete");
    }
    return rollout(*rollout_command, rollout_options);
  }
  if (*refresh_command) {
    // Platform and expiry were written into the struct by the parse; the key and folder are still
    // plain text and are added now.
    refresh_options.key = refresh_key;
    refresh_options.releases = refresh_releases;
    return refresh(*refresh_command, std::move(refresh_options), refresh_passphrase);
  }
  // Reached for verify alone, given that one subcommand is required and the others have returned.
  // A new command must be dispatched above this line, or it would run verify with empty arguments.
  return verify(*verify_command, public_key, feed, verify_platform, verify_releases);
}
