// The stand-in game. It shows how a game receives the session from the launcher:
//
//   the launcher starts it as      quillmere-game --multiplayer --ticket-stdin
//   and writes one line to stdin:  {"username":"pobbin","ticket":"0123abcd..."}\n
//
// A real game copies the receiving part: read the line with quillmere::receive, then use the
// ticket as its bearer credential towards the game's servers. Never print or log the whole ticket:
// whoever holds it is signed in as the player.
//
// A game server that the game hands the ticket to checks it with the service's admin listener,
// using the server token the operator gave the service (--game-server-token-file):
//
//   POST http://127.0.0.1:9443/tickets/check
//   Authorization: Bearer <server token>
//   {"ticket":"0123abcd..."}
//   -> 200 {"expires_in":873,"username":"pobbin"}, 404 unknown or expired, 401 wrong token
//
// and lets the player in only on 200, as the player the answer names.
//
// A release with content starts the game in its content folder, whose path is also in
// QUILLMERE_CONTENT. The stand-in then reads its one data file, main.pak, from there and prints
// its SHA-256, so that a test sees the very bytes the launcher installed.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "quillmere/file_descriptor.hpp"
#include "quillmere/handoff.hpp"
#include "quillmere/hex.hpp"
#include "quillmere/posix_io.hpp"
#include "quillmere/session.hpp"
#include "quillmere/sha256.hpp"

namespace {

// The longest line the launcher ever sends, line feed included; a longer one is refused.
constexpr std::size_t TICKET_LIMIT = 1024;

int usage() {
  std::fputs("usage: quillmere-game --multiplayer --ticket-stdin (the launcher starts it)\n",
             stderr);
  return 2;
}

// Prints the digest of main.pak in the working directory, when the game has content.
int show_content() {
  const char* folder = std::getenv("QUILLMERE_CONTENT");
  if (folder == nullptr) return 0;
  const quillmere::FileDescriptor fd(::open("main.pak", O_RDONLY | O_CLOEXEC));
  if (!fd) {
    std::fprintf(stderr, "quillmere-game: no main.pak in the content folder %s\n", folder);
    return 1;
  }
  quillmere::Sha256 hash;
  std::vector<std::uint8_t> block(1 << 20);
  for (;;) {
    const auto got = quillmere::posix::read_some(fd.get(), block);
    if (!got) return 1;
    if (*got == 0) break;
    hash.update(std::span(block).first(*got));
  }
  std::array<std::uint8_t, 32> digest{};
  if (!hash.finish(digest)) return 1;
  std::printf("content main.pak %s\n", quillmere::hex(digest).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "--multiplayer" ||
      std::string_view(argv[2]) != "--ticket-stdin") {
    return usage();
  }

  // One line of compact JSON from the launcher; it closes the pipe right after it.
  const auto session = quillmere::receive<quillmere::GameTicket>(STDIN_FILENO, TICKET_LIMIT);
  // Check what arrives before using it: a record that reads may still hold any text.
  if (!session || !quillmere::username_ok(session->username) ||
      !quillmere::ticket_ok(session->ticket)) {
    std::fputs("quillmere-game: no valid session ticket on standard input\n", stderr);
    return 1;
  }

  // Enough of the ticket to tell sessions apart, never the whole of it.
  std::printf("signed in as %s (ticket %.8s...)\n", session->username.c_str(),
              session->ticket.c_str());
  return show_content();
}
