// Failure report bodies from outside (POST /reports): the reader must never crash, and a report it
// takes must hold only what the metrics and the log may carry, and read back as itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quillmere/failure_report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto report = quillmere::read_report(body);
  if (!report) return 0;
  if (size > quillmere::REPORT_LIMIT || !quillmere::report_stage_ok(report->stage) ||
      !quillmere::report_reason_ok(report->reason) ||
      !quillmere::report_platform_ok(report->platform) ||
      !quillmere::report_system_ok(report->system)) {
    std::abort();
  }
  if (quillmere::read_report(quillmere::report_json(*report)) != report) std::abort();
  return 0;
}
