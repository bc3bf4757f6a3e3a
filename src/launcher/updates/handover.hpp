// Starting other programs: a newer installed launcher at start-up, and a program (new launcher or
// game) with the session handed over on its standard input.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "messages.hpp"
#include "quillmere/session.hpp"
#include "records.hpp"

namespace launcher::updates {

// True when an intact installed launcher newer than `running_build` was started (with no
// argument) in our place: the very file that was checked, whatever has its name by then. Never the file this process runs from; a build not yet proven only while
// its trial starts last.
bool delegate(std::uint64_t running_build);

// Starts `program` with `arguments`, writes the ticket line to its standard input and closes it.
// Not waited for. Fails with "Could not start the update." or "Could not transfer the session.".
// With a content folder the program starts in it, with its path in QUILLMERE_CONTENT; without one
// it starts where the launcher runs, with the launcher's environment unchanged.
std::expected<void, Message> start(const std::filesystem::path& program,
                                   std::span<const std::string_view> arguments,
                                   const quillmere::GameTicket& ticket,
                                   const std::optional<std::filesystem::path>& content = {});

// The environment variable that names the game's content folder.
inline constexpr std::string_view CONTENT_VARIABLE = "QUILLMERE_CONTENT";

// The same for an installed artifact: checks that `program` is intact and starts the very file it
// checked, so that a file put in its place meanwhile never runs. Fails as above, or with "Release
// verification failed." when the file is not intact.
std::expected<void, Message> start_intact(const Artifact& artifact,
                                          const std::filesystem::path& program,
                                          std::span<const std::string_view> arguments,
                                          const quillmere::GameTicket& ticket,
                                          const std::optional<std::filesystem::path>& content = {});

}  // namespace launcher::updates
