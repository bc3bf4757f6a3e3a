// install(artifact): download unless an intact copy is in place, check length and SHA-256 while
// the bytes arrive, report progress, and write the file into the install root atomically.
#include <array>
#include <string>

#include "jobs.hpp"
#include "quillmere/sha256.hpp"
#include "updates/artifact.hpp"
#include "updates/connection.hpp"
#include "updates/feed.hpp"

namespace launcher::updates {

namespace {

// Progress is reported at most once per this many bytes received, plus the final report.
constexpr std::uint64_t REPORT_STEP = 65536;

enum class Outcome { Receiving, TooLong, HashFailed };

}  // namespace

std::expected<std::filesystem::path, Message> install(const Artifact& artifact,
                                                      const std::filesystem::path& root,
                                                      Connection& connection,
                                                      std::string_view ticket, Sender& sender,
                                                      Message label) {
  std::filesystem::path installed = root / artifact.sha256;
  if (intact(artifact, installed)) return installed;

  quillmere::Sha256 digest;
  if (!digest.ok()) return std::unexpected(message::RELEASE_VERIFICATION_FAILED);

  // The whole artifact is held until it is checked; the feed's limit on `size` bounds this.
  std::vector<std::uint8_t> buffer;
  buffer.reserve(artifact.size);
  std::uint64_t reported = 0;
  Outcome outcome = Outcome::Receiving;

  Request request{
      .method = Method::Get,
      .url = connection.origin() + "/releases/" + artifact.sha256 + ".bin",
      .headers = {"Authorization: Bearer " + std::string(ticket)},
      .body = {},
      .wants_body = [](long status) { return status == 200; },
      .on_body =
          [&](std::span<const std::uint8_t> piece) {
            if (piece.size() > artifact.size - buffer.size()) {
              outcome = Outcome::TooLong;  // the excess is never stored
              return BodyRead::Stop;
            }
            if (!digest.update(piece)) {
              outcome = Outcome::HashFailed;
              return BodyRead::Stop;
            }
            buffer.insert(buffer.end(), piece.begin(), piece.end());
            const std::uint64_t total = buffer.size();
            if (total == artifact.size || total - reported >= REPORT_STEP) {
              // A window that no longer listens changes nothing for the download.
              static_cast<void>(sender.send(event::Progress{
                  .label = label,
                  .fraction = static_cast<float>(total) / static_cast<float>(artifact.size)}));
              reported = total;
            }
            return BodyRead::More;
          },
  };

  const auto response = connection.send(request);
  if (const auto refused = update_refusal(response)) return std::unexpected(*refused);
  if (outcome != Outcome::Receiving || buffer.size() != artifact.size) {
    return std::unexpected(message::RELEASE_VERIFICATION_FAILED);
  }

  std::array<std::uint8_t, 32> bytes{};
  if (!digest.finish(bytes) || sha(bytes) != artifact.sha256) {
    return std::unexpected(message::RELEASE_VERIFICATION_FAILED);
  }

  if (!atomic_write(installed, buffer, FileKind::Executable))
    return std::unexpected(message::CHECK_PERMISSIONS);
  return installed;
}

}  // namespace launcher::updates
