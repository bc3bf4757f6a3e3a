/*
 * Answers an argument with finished text, ending in a newline, or with none so that the caller can
 * carry on; it prints nothing itself.
 */
#include "command_line.hpp"

#include "constants.hpp"

namespace launcher {

std::optional<std::string> help_or_version(std::string_view argument, std::uint64_t build) {
  if (argument == "--version") {
    // Build 7 reads "1.0.7 (build 7, ...)": one number fills both places. PLATFORM is a
    // string_view, so it is copied into a string before it can be joined with +.
    return "Ferrow Launcher 1.0." + std::to_string(build) + " (build " + std::to_string(build) +
           ", " + std::string(updates::PLATFORM) + ")\n";
  }
  if (argument != "--help") return std::nullopt;
  // Adjacent literals form one string. The option list is plain text, so an option added or
  // renamed elsewhere must be changed here by hand.
  return "Usage: launcher [OPTION]\n"
         "Opens the Quillmere launcher window: sign in, update and play.\n"
         "\n"
         "  (none)               studio splash, then automatic sign-in with a saved login\n"
         "  --resume             take over a session from an older launcher on standard input\n"
         "  --login-stdin        sign in with a login read from standard input\n"
         "  --preview            save the sign-in form as target/launcher.png and end\n"
         "  --preview-register   the same for the create-account form (target/register.png)\n"
         "  --preview-ready      the same for the ready screen (target/ready.png)\n"
         "  --preview-update     the same for the progress screen (target/updating.png)\n"
         "  --preview-studio     the same for the studio splash (target/ferrow.png)\n"
         "  --help               show this text and end\n"
         "  --version            show the launcher's version and end\n"
         "\n"
         "Only the first argument counts.\n";
}

}  // namespace launcher
