// quillmere-release: what the studio runs to make a signing key, publish a signed release feed
// with its artifacts, and check a feed the way the launcher does.
#include <iostream>
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "constants.hpp"
#include "feed_check.hpp"
#include "files.hpp"
#include "publish.hpp"
#include "signing_key.hpp"
#include "updates/artifact.hpp"
#include "version_text.hpp"

namespace {

std::string hex(std::span<const std::uint8_t> bytes) {
  return launcher::updates::sha(bytes);
}

// The key of a command that signs, with its passphrase when it has one.
std::expected<release::SigningKey, std::string> load_key(
    const std::string& key_file, const std::optional<std::string>& passphrase_file) {
  std::optional<std::string> passphrase;
  if (passphrase_file) {
    auto read = release::read_passphrase(*passphrase_file);
    if (!read) return std::unexpected(read.error());
    passphrase = std::move(*read);
  }
  return release::SigningKey::load(key_file, passphrase);
}

int keygen(const CLI::App& command, const std::string& key_file) {
  auto key = release::SigningKey::generate();
  if (!key) return tool_cli::fail(command, key.error());
  if (auto saved = key->save_new(key_file); !saved) return tool_cli::fail(command, saved.error());
  std::cout << hex(key->public_key()) << '\n';
  return tool_cli::SUCCESS;
}

int pubkey(const CLI::App& command, const std::string& key_file,
           const std::optional<std::string>& passphrase_file) {
  auto key = load_key(key_file, passphrase_file);
  if (!key) return tool_cli::fail(command, key.error());
  std::cout << hex(key->public_key()) << '\n';
  return tool_cli::SUCCESS;
}

int publish(const CLI::App& command, release::PublishOptions options,
            const std::optional<std::string>& passphrase_file) {
  if (passphrase_file) {
    auto read = release::read_passphrase(*passphrase_file);
    if (!read) return tool_cli::fail(command, read.error());
    options.passphrase = std::move(*read);
  }
  auto published = release::publish(options);
  if (!published) return tool_cli::fail(command, published.error());
  const auto& r = published->release;
  if (published->unchanged) {
    std::cout << "revision " << r.revision << " is already published with this content; nothing "
              << "changed\n";
    return tool_cli::SUCCESS;
  }
  std::cout << "published revision " << r.revision << " for " << r.platform << " (launcher build "
            << r.launcher_build << ", game " << r.game.sha256 << ", launcher " << r.launcher.sha256
            << ")\n";
  return tool_cli::SUCCESS;
}

int verify(const CLI::App& command, const std::string& public_key, const std::string& feed,
           const std::string& platform) {
  const auto key = release::parse_public_key(public_key);
  const std::filesystem::path path = feed;
  auto file = release::open_regular(path);
  if (!file) return tool_cli::fail(command, file.error());
  if (!*file) {
    return tool_cli::fail(command,
                          tool_cli::system_failure("cannot open " + path.string(), ENOENT));
  }
  // No launcher accepts a feed above this size, so only that much (and one byte more) is read.
  auto bytes = release::read_bounded(**file, release::MAX_FEED_BYTES, path);
  if (!bytes) return tool_cli::fail(command, bytes.error());
  const auto release = release::check_feed(*bytes, *key, platform);
  if (!release) {
    return tool_cli::fail(command, "release verification failed: " + release.error());
  }
  std::cout << "version: " << release->version << '\n'
            << "platform: " << release->platform << '\n'
            << "revision: " << release->revision << '\n'
            << "launcher_build: " << release->launcher_build << '\n'
            << "game: " << release->game.sha256 << ' ' << release->game.size << " bytes\n"
            << "launcher: " << release->launcher.sha256 << ' ' << release->launcher.size
            << " bytes\n";
  return tool_cli::SUCCESS;
}

CLI::Validator public_key_rule() {
  return tool_cli::text_rule(
      [](const std::string& text) -> std::optional<std::string> {
        if (release::parse_public_key(text)) return std::nullopt;
        return std::string("must be 64 hexadecimal digits");
      },
      "HEX");
}

CLI::Validator platform_rule() {
  return tool_cli::text_rule(&release::platform_problem, "PLATFORM");
}

CLI::Validator version_rule() {
  return tool_cli::text_rule(&release::version_problem, "TEXT");
}

}  // namespace

int main(int argc, char** argv) {
  const auto app = tool_cli::make_app(
      "quillmere-release",
      "Makes feed-signing keys, publishes signed release feeds with their artifacts, and checks "
      "feeds as the launcher does.");
  app->require_subcommand(1);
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
      "KEYFILE, an empty artifact or one above 134217728 bytes, a launcher file that is not the "
      "launcher build given, a version the ready screen cannot show. Never asks for a "
      "passphrase.");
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
  tool_cli::add_whole_number(*publish_command, "--launcher-build", options.launcher_build, 1,
                             "build number of the launcher file, at least 1")
      ->required();
  publish_command->add_option("--game", game, "the game executable")->required()->type_name("FILE");
  publish_command->add_option("--launcher", launcher_file, "the launcher executable")
      ->required()
      ->type_name("FILE");
  publish_command
      ->add_option(
          "--platform", options.platform,
          "the platform the release is for; names the feed (default " + default_platform + ")")
      ->check(platform_rule());

  CLI::App* verify_command = app->add_subcommand(
      "verify",
      "Check FEED exactly as the launcher does (signature, format, content) against the public "
      "key HEX and print the release's fields, or which check failed.");
  std::string public_key, feed;
  std::string verify_platform = default_platform;
  verify_command->add_option("--public-key", public_key, "the feed-signing public key")
      ->required()
      ->check(public_key_rule());
  verify_command
      ->add_option("--platform", verify_platform,
                   "the platform the launcher is built for (default " + default_platform + ")")
      ->check(platform_rule());
  verify_command->add_option("FEED", feed, "the feed file")->required();

  if (auto end = tool_cli::parse(*app, argc, argv)) return *end;

  if (*keygen_command) return keygen(*keygen_command, keygen_file);
  if (*pubkey_command) return pubkey(*pubkey_command, pubkey_file, pubkey_passphrase);
  if (*publish_command) {
    options.key = key_file;
    options.releases = releases;
    options.game = game;
    options.launcher = launcher_file;
    return publish(*publish_command, std::move(options), publish_passphrase);
  }
  return verify(*verify_command, public_key, feed, verify_platform);
}
