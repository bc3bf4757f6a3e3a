/*
 * Describes the operating system, posts failure reports to the service and parks reports in
 * numbered slot files under the install root. Queueing writes the same JSON that posting sends,
 * and send_queued_reports parses it back before posting it again. The Delivery result then decides
 * whether a slot is freed.
 */
#include "updates/report.hpp"

#include <sys/utsname.h>

#include <system_error>

#include "quillmere/posix_io.hpp"
#include "updates/artifact.hpp"
#include "updates/connection.hpp"

namespace launcher::updates {

namespace {

std::filesystem::path slot(const std::filesystem::path& root, int index) {
  return root / ("failure-" + std::to_string(index) + ".report");
}

}  // namespace

std::string system_version() {
  utsname names{};
  if (::uname(&names) != 0) return "unknown";
  std::string text = std::string(names.sysname) + " " + names.release;
  if (text.size() > 64) text.resize(64);
  for (char& c : text) {
    // Bytes from 0x80 up fail the first test where char is signed and the second where it is not,
    // so only printable ASCII stays.
    if (c < 0x20 || c >= 0x7f) c = '?';
  }
  return text;
}

Delivery send_report(Connection& connection, std::string_view ticket,
                     const quillmere::FailureReport& report) {
  const std::string body = quillmere::report_json(report);
  const Request request{
      .method = Method::Post,
      .url = connection.origin() + "/reports",
      .headers = {"Authorization: Bearer " + std::string(ticket), "Content-Type: application/json"},
      .body = body,
      .bound = Bound::Exchange,
      .wants_body = {},
      .on_body = {},
  };
  const auto response = connection.send(request);
  if (!response) return Delivery::Unsent;
  const long status = response->status;
  // A 503 keeps a queued report for another try; a 400 counts as Taken, so that report cannot
  // block the slots after it.
  if (status == 401 || status == 403 || status == 408 || status >= 500) return Delivery::Unsent;
  return Delivery::Taken;
}

bool queue_report(const std::filesystem::path& root, const quillmere::FailureReport& report) {
  const std::string body = quillmere::report_json(report);
  for (int index = 0; index < REPORT_QUEUE_LIMIT; ++index) {
    const auto path = slot(root, index);
    std::error_code error;
    // An error counts as occupied, so a slot in an unknown state is not written. With 0 and 2
    // filled, the report goes to 1.
    if (std::filesystem::exists(path, error) || error) continue;
    return atomic_write(path, {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()},
                        FileKind::Data)
        .has_value();
  }
  return false;
}

void send_queued_reports(Connection& connection, std::string_view ticket,
                         const std::filesystem::path& root) {
  for (int index = 0; index < REPORT_QUEUE_LIMIT; ++index) {
    const auto path = slot(root, index);
    const auto text = quillmere::posix::read_start(path, quillmere::REPORT_LIMIT);
    // Freed slots leave gaps, so one that cannot be read does not end the scan.
    if (!text) continue;
    std::error_code ignored;
    const auto report = quillmere::read_report(*text);
    if (!report) {
      std::filesystem::remove(path, ignored);
      continue;
    }
    // Removal follows the answer: a crash in between may send a report twice but does not lose it.
    if (send_report(connection, ticket, *report) == Delivery::Unsent) return;
    std::filesystem::remove(path, ignored);
  }
}

}  // namespace launcher::updates
