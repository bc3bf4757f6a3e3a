/*
 * Builds the failure record on the calling thread, then lets a detached thread fill in the
 * installed revision and either deliver the record over a connection of its own or queue it on
 * disk.
 */
#include "launch/game_report.hpp"

#include <string>
#include <system_error>
#include <thread>

#include "constants.hpp"
#include "updates/connection.hpp"
#include "updates/feed.hpp"
#include "updates/report.hpp"
#include "updates/root.hpp"

namespace launcher::launch {

void report_game_start(std::uint64_t running_build, quillmere::GameTicket ticket, Message failure) {
  if (!quillmere::build::FAILURE_REPORTS || message_key(failure).empty()) return;
  quillmere::FailureReport report{
      .stage = "game-start",
      .reason = std::string(message_key(failure)),
      .revision = 0,
      .launcher_build = running_build,
      .platform = std::string(updates::PLATFORM),
      .system = updates::system_version(),
      .bytes = 0,
      .duration_ms = 0,
  };
  try {
    // `report` is copied, not moved, because the handler below still queues it when the thread
    // cannot start; `ticket` can be moved, as queueing does not use it.
    std::thread([report, ticket = std::move(ticket)]() mutable {
      const auto root = updates::root();
      if (!root) return;
      // With no installed release found, the revision stays 0.
      if (const auto installed = updates::latest(*root)) report.revision = installed->revision;
      auto connection = updates::Connection::open();
      // A failed open short-circuits to the queue, so `connection` is dereferenced only when it
      // holds one; any result but Unsent ends here with nothing kept.
      if (!connection ||
          updates::send_report(*connection, ticket.ticket, report) == updates::Delivery::Unsent) {
        updates::queue_report(*root, report);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread for it: the report waits in the install root for the next sign-in (a small
    // write, where sending would hold the window).
    if (const auto root = updates::root()) updates::queue_report(*root, report);
  }
}

}  // namespace launcher::launch
