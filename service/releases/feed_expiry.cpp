/*
 * Collects the feed files of the releases folder and of each channel folder, reads the expiry out
 * of each and turns it into seconds left at the caller's `now`. That list is what the warning line
 * and the Prometheus text are both made from. A file that cannot be read, is too large or has no
 * expiry is skipped, so it shows in neither.
 */
#include "releases/feed_expiry.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "quillmere/posix_io.hpp"
#include "quillmere/release_limits.hpp"

namespace service {

namespace {

// The feed files of one folder: "<platform>.json" and "<platform>.staged.json".
void collect(const std::filesystem::path& releases, const std::filesystem::path& folder,
             std::vector<std::string>& files) {
  // With an error code, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(releases / folder, error)) {
    const std::string name = entry.path().filename().string();
    std::string_view platform = name;
    if (!platform.ends_with(".json")) continue;
    platform.remove_suffix(5);
    // Both endings come off for the name check only: "macos-arm64.staged.json" is checked as
    // "macos-arm64" but listed under its full name.
    if (platform.ends_with(".staged")) platform.remove_suffix(7);
    if (!quillmere::platform_name_ok(platform) || !entry.is_regular_file(error)) continue;
    files.push_back((folder / name).string());
  }
}

}  // namespace

std::optional<std::uint64_t> feed_expires(std::string_view feed) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails the
  // next test.
  const auto envelope = nlohmann::json::parse(feed, nullptr, false);
  if (!envelope.is_object() || !envelope.contains("payload") || !envelope["payload"].is_string()) {
    return std::nullopt;
  }
  // The payload is a string that itself holds JSON, hence a second parse.
  const auto payload =
      nlohmann::json::parse(envelope["payload"].get<std::string>(), nullptr, false);
  if (!payload.is_object() || !payload.contains("expires")) return std::nullopt;
  // A negative, fractional or quoted number counts as no expiry.
  if (!payload["expires"].is_number_unsigned()) return std::nullopt;
  return payload["expires"].get<std::uint64_t>();
}

std::vector<FeedExpiry> feed_expiries(const std::filesystem::path& releases, std::uint64_t now) {
  std::vector<std::string> files;
  collect(releases, "", files);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(releases / "channels", error)) {
    const std::string channel = entry.path().filename().string();
    if (quillmere::platform_name_ok(channel) && entry.is_directory(error)) {
      collect(releases, std::filesystem::path("channels") / channel, files);
    }
  }
  // Directory order is unspecified; sorting keeps the output the same from call to call.
  std::ranges::sort(files);
  std::vector<FeedExpiry> feeds;
  for (auto& file : files) {
    const auto text = quillmere::posix::read_start(releases / file, quillmere::FEED_LIMIT);
    if (!text || text->size() > quillmere::FEED_LIMIT) continue;
    const auto expires = feed_expires(*text);
    if (!expires) continue;
    constexpr auto LARGEST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The smaller value is taken from the larger, so the unsigned subtraction cannot wrap, and the
    // cap makes the result fit a signed number. Expiry 1000 at now 1600 gives -600.
    const std::int64_t left = *expires >= now
                                  ? static_cast<std::int64_t>(std::min(*expires - now, LARGEST))
                                  : -static_cast<std::int64_t>(std::min(now - *expires, LARGEST));
    feeds.push_back({std::move(file), left});
  }
  return feeds;
}

std::optional<std::string> expiry_warning(const std::vector<FeedExpiry>& feeds) {
  std::string warning;
  for (const auto& feed : feeds) {
    // Exactly 259,200 seconds left gives no warning yet.
    if (feed.seconds_left >= EXPIRY_WARNING) continue;
    warning += warning.empty() ? "warning: " : ", ";
    warning += feed.seconds_left <= 0
                   ? feed.file + " has expired"
                   : feed.file + " expires in " + std::to_string(feed.seconds_left) + " s";
  }
  if (warning.empty()) return std::nullopt;
  return warning + "; run quillmere-release refresh\n";
}

std::string expiry_metrics(const std::vector<FeedExpiry>& feeds) {
  // With no feeds, these two lines are the whole answer.
  std::string text =
      "# HELP quillmere_feed_expiry_seconds Seconds until launchers refuse the feed.\n"
      "# TYPE quillmere_feed_expiry_seconds gauge\n";
  for (const auto& feed : feeds) {
    text += "quillmere_feed_expiry_seconds{feed=\"" + feed.file + "\"} " +
            std::to_string(feed.seconds_left) + "\n";
  }
  return text;
}

}  // namespace service
