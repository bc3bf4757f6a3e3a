// quillmere-release: what the studio runs to make a signing key, publish a signed release feed
// with its artifacts, and check a feed the way the launcher does.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files.hpp"
#include "publish.hpp"
#include "signing_key.hpp"
#include "updates/artifact.hpp"
#include "updates/feed.hpp"

namespace {

constexpr std::string_view PROGRAM = "quillmere-release";

constexpr std::string_view USAGE =
    "Usage: quillmere-release COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  keygen KEYFILE      make a new Ed25519 feed-signing key\n"
    "  publish OPTIONS     copy a release's artifacts and write its signed feed\n"
    "  verify OPTIONS      check a feed as the launcher does and print its release\n"
    "\n"
    "Run 'quillmere-release COMMAND --help' for a command's options.\n";

constexpr std::string_view KEYGEN_USAGE =
    "Usage: quillmere-release keygen KEYFILE\n"
    "\n"
    "Writes a new Ed25519 private key to KEYFILE (PEM, PKCS#8, permission bits 0600; an existing\n"
    "file is never replaced) and prints its public key as 64 hexadecimal digits: the value of the\n"
    "QUILLMERE_RELEASE_KEY build setting for launchers that trust this key.\n";

constexpr std::string_view PUBLISH_USAGE =
    "Usage: quillmere-release publish --key KEYFILE --releases DIR --version TEXT --revision N\n"
    "                                 --launcher-build N --game FILE --launcher FILE\n"
    "\n"
    "Copies the game and launcher files into DIR as <sha256>.bin and then writes the signed feed\n"
    "DIR/macos-arm64.json, each through an atomic write. Refuses, leaving DIR unchanged, a\n"
    "revision or launcher build below the feed already in DIR, a feed in DIR that does not verify\n"
    "with KEYFILE, an empty artifact or one above 134217728 bytes, and an empty version.\n"
    "\n"
    "  --key KEYFILE        Ed25519 private key (from keygen)\n"
    "  --releases DIR       the folder the game service serves as /releases/ (made if missing)\n"
    "  --version TEXT       the version shown to players\n"
    "  --revision N         release number, at least 1\n"
    "  --launcher-build N   build number of the launcher file, at least 1\n"
    "  --game FILE          the game executable\n"
    "  --launcher FILE      the launcher executable\n";

constexpr std::string_view VERIFY_USAGE =
    "Usage: quillmere-release verify --public-key HEX FEED\n"
    "\n"
    "Checks FEED exactly as the launcher does (signature, format, content) against the public key\n"
    "HEX (64 hexadecimal digits) and prints the release's fields, or the failure.\n";

int fail(std::string_view command, std::string_view reason) {
  std::cerr << PROGRAM << ' ' << command << ": " << reason << '\n';
  return 1;
}

int usage_error(std::string_view command, std::string_view reason) {
  std::cerr << PROGRAM << ' ' << command << ": " << reason << " (see '" << PROGRAM << ' ' << command
            << " --help')\n";
  return 2;
}

bool wants_help(std::span<char* const> args) {
  for (const char* arg : args) {
    if (std::string_view(arg) == "--help" || std::string_view(arg) == "-h") return true;
  }
  return false;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// --name value pairs; each option once.
std::expected<std::map<std::string, std::string, std::less<>>, std::string> options(
    std::span<char* const> args, std::span<const std::string_view> known) {
  std::map<std::string, std::string, std::less<>> values;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string_view name = args[i];
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      return std::unexpected("unknown option " + std::string(name));
    }
    if (i + 1 >= args.size()) return std::unexpected(std::string(name) + " needs a value");
    if (!values.emplace(name, args[i + 1]).second) {
      return std::unexpected(std::string(name) + " given twice");
    }
  }
  for (const std::string_view name : known) {
    if (!values.contains(name)) return std::unexpected(std::string(name) + " is required");
  }
  return values;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  return launcher::updates::sha(bytes);
}

int keygen(std::span<char* const> args) {
  if (wants_help(args)) {
    std::cout << KEYGEN_USAGE;
    return 0;
  }
  if (args.size() != 1) return usage_error("keygen", "expects one KEYFILE");
  auto key = release::SigningKey::generate();
  if (!key) return fail("keygen", key.error());
  if (auto saved = key->save_new(args[0]); !saved) return fail("keygen", saved.error());
  std::cout << hex(key->public_key()) << '\n';
  return 0;
}

int publish(std::span<char* const> args) {
  if (wants_help(args)) {
    std::cout << PUBLISH_USAGE;
    return 0;
  }
  static constexpr std::string_view KNOWN[] = {
      "--key", "--releases", "--version", "--revision", "--launcher-build", "--game", "--launcher"};
  auto values = options(args, KNOWN);
  if (!values) return usage_error("publish", values.error());
  auto& v = *values;
  const auto revision = parse_count(v.find("--revision")->second);
  if (!revision) return usage_error("publish", "--revision must be a whole number");
  const auto launcher_build = parse_count(v.find("--launcher-build")->second);
  if (!launcher_build) return usage_error("publish", "--launcher-build must be a whole number");

  auto published = release::publish({
      .key = v.find("--key")->second,
      .releases = v.find("--releases")->second,
      .version = v.find("--version")->second,
      .revision = *revision,
      .launcher_build = *launcher_build,
      .game = v.find("--game")->second,
      .launcher = v.find("--launcher")->second,
  });
  if (!published) return fail("publish", published.error());
  std::cout << "published revision " << published->revision << " (launcher build "
            << published->launcher_build << ", game " << published->game.sha256 << ", launcher "
            << published->launcher.sha256 << ")\n";
  return 0;
}

int verify(std::span<char* const> args) {
  if (wants_help(args)) {
    std::cout << VERIFY_USAGE;
    return 0;
  }
  if (args.size() != 3 || std::string_view(args[0]) != "--public-key") {
    return usage_error("verify", "expects --public-key HEX FEED");
  }
  const auto key = release::parse_public_key(args[1]);
  if (!key) return usage_error("verify", "--public-key must be 64 hexadecimal digits");
  const std::filesystem::path path = args[2];
  auto file = release::open_regular(path);
  if (!file) return fail("verify", file.error());
  if (!*file) return fail("verify", "no such file: " + path.string());
  // No launcher accepts a feed above 8192 bytes, so only that much (and one byte more) is read.
  auto bytes = release::read_bounded(**file, 8192, path);
  if (!bytes) return fail("verify", bytes.error());
  const auto release = bytes->size() > 8192
                           ? std::unexpected(launcher::message::RELEASE_VERIFICATION_FAILED)
                           : launcher::updates::verify(*bytes, *key);
  if (!release) return fail("verify", release.error());
  std::cout << "version: " << release->version << '\n'
            << "platform: " << release->platform << '\n'
            << "revision: " << release->revision << '\n'
            << "launcher_build: " << release->launcher_build << '\n'
            << "game: " << release->game.sha256 << ' ' << release->game.size << " bytes\n"
            << "launcher: " << release->launcher.sha256 << ' ' << release->launcher.size
            << " bytes\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char* const> args(argv, static_cast<std::size_t>(argc));
  if (args.size() < 2) {
    std::cerr << USAGE;
    return 2;
  }
  const std::string_view command = args[1];
  const auto rest = args.subspan(2);
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << USAGE;
    return 0;
  }
  if (command == "keygen") return keygen(rest);
  if (command == "publish") return publish(rest);
  if (command == "verify") return verify(rest);
  std::cerr << PROGRAM << ": unknown command '" << command << "'\n" << USAGE;
  return 2;
}
