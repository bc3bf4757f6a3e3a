// A launcher's failure report: which stage of an update or game start failed, with the stable key
// of the message the player saw, and a few numbers that tell a studio where players are stuck.
// Never a path, a name or anything the player typed. The launcher writes it, the service reads it
// strictly; both use this one definition.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quillmere {

// The most bytes a report body may hold.
inline constexpr std::size_t REPORT_LIMIT = 2048;

// The stages a report may name, as written: "feed", "download", "verify", "install",
// "hand-over", "game-start".
bool report_stage_ok(std::string_view stage);
// The message keys a report may name ("download_interrupted", ...): every failure message of the
// update and game-start road.
bool report_reason_ok(std::string_view reason);
std::span<const std::string_view> report_reasons();
// The platforms a launcher is built for; no other text becomes a metrics label.
bool report_platform_ok(std::string_view platform);

struct FailureReport {
  std::string stage;
  std::string reason;
  std::uint64_t revision = 0;        // the release being installed, 0 when not yet known
  std::uint64_t launcher_build = 0;  // the build that failed
  std::string platform;
  std::string system;             // the operating system and its version, "Darwin 23.1.0"
  std::uint64_t bytes = 0;        // bytes done in the stage (downloaded, for a download)
  std::uint64_t duration_ms = 0;  // how long the stage ran
  bool operator==(const FailureReport&) const = default;
};

// Printable ASCII, 1 to 64 bytes: what a report's system text may be.
bool report_system_ok(std::string_view system);

// The compact JSON object, keys in declaration order.
std::string report_json(const FailureReport& report);

// The strict reader: at most REPORT_LIMIT bytes, one JSON object with exactly the keys above, each
// once, known stage, reason and platform, a system text as report_system_ok says, integers as
// plain JSON integers. The error text is for logs and tests.
std::expected<FailureReport, std::string> read_report(std::string_view body);

}  // namespace quillmere
