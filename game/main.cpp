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
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "quillmere/handoff.hpp"
#include "quillmere/session.hpp"

namespace {

// The longest line the launcher ever sends, line feed included; a longer one is refused.
constexpr std::size_t TICKET_LIMIT = 1024;

int usage() {
  std::fputs("usage: quillmere-game --multiplayer --ticket-stdin (the launcher starts it)\n",
             stderr);
  return 2;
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
  return 0;
}
