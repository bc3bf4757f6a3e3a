// Failure reports on the launcher's side: sending one to the service, and keeping those that
// could not be sent in the install root until the next sign-in. What a report holds is
// quillmere/failure_report.hpp; nothing in it names a path or anything the player typed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quillmere/failure_report.hpp"

namespace launcher::updates {

class Connection;

// The most reports kept waiting in the install root; a failure beyond them is not kept.
inline constexpr int REPORT_QUEUE_LIMIT = 10;

// The operating system and its version as uname() gives them: "Linux 6.1.0-18-amd64",
// "Darwin 23.1.0"; "unknown" when the system does not say.
std::string system_version();

enum class Delivery {
  Taken,   // the service has it, or refused it for good (malformed, over its limit)
  Unsent,  // no answer, a busy service or an expired ticket: worth keeping for later
};

// POST origin/reports with the ticket as bearer credential.
Delivery send_report(Connection& connection, std::string_view ticket,
                     const quillmere::FailureReport& report);

// Keeps the report as failure-<n>.report in `root` (written through atomic_write); false when the
// queue is full or the file cannot be written.
bool queue_report(const std::filesystem::path& root, const quillmere::FailureReport& report);

// Sends every kept report and removes each one the service took; one that does not read as a
// report is removed unsent. Stops at the first that cannot be sent.
void send_queued_reports(Connection& connection, std::string_view ticket,
                         const std::filesystem::path& root);

}  // namespace launcher::updates
