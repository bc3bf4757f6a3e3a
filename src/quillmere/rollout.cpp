// The rollout rule and the rollout file, read with nlohmann-json; its exceptions stay here.
#include "quillmere/rollout.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "quillmere/release_limits.hpp"
#include "quillmere/sha256.hpp"

namespace quillmere {

namespace {

// One percent is 100 buckets. The value itself lies just past the last bucket, 9999, so bucket()
// can return it for a player whom not even a share of 100 percent takes in.
constexpr unsigned BUCKETS = 10'000;

using Json = nlohmann::ordered_json;

std::expected<std::uint64_t, std::string> whole(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::unexpected(std::string("missing key: ") + key);
  if (!found->is_number_unsigned()) {
    return std::unexpected(std::string(key) + " is not a whole number");
  }
  return found->get<std::uint64_t>();
}

// The range is tested on the full 64 bits before the cast; cut to 32 bits first, 4294967297 would
// pass as 1.
std::expected<unsigned, std::string> share(const Json& value, const char* what) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 100) {
    return std::unexpected(std::string(what) + " is not a percentage from 0 to 100");
  }
  return static_cast<unsigned>(value.get<std::uint64_t>());
}

std::expected<Rollout, std::string> read_object(const Json& json) {
  if (!json.is_object()) return std::unexpected("not a JSON object");
  Rollout rollout;
  auto revision = whole(json, "revision");
  if (!revision) return std::unexpected(revision.error());
  rollout.revision = *revision;
  // operator[] on a const Json must not be given a missing key, so a contains test stands before
  // each such access.
  if (!json.contains("percent")) return std::unexpected("missing key: percent");
  auto percent = share(json["percent"], "percent");
  if (!percent) return std::unexpected(percent.error());
  rollout.percent = *percent;
  auto every = whole(json, "every");
  if (!every) return std::unexpected(every.error());
  rollout.every = *every;
  auto since = whole(json, "since");
  if (!since) return std::unexpected(since.error());
  rollout.since = *since;
  if (!json.contains("halted") || !json["halted"].is_boolean()) {
    return std::unexpected("halted is not true or false");
  }
  rollout.halted = json["halted"].get<bool>();
  if (!json.contains("schedule") || !json["schedule"].is_array()) {
    return std::unexpected("schedule is not an array");
  }
  // Starting from percent makes the first step rise too. With percent 10, the steps 25, 50, 100
  // pass, while 10, 50 fails at once and 25, 25 at its second step.
  unsigned last = rollout.percent;
  for (const auto& step : json["schedule"]) {
    auto value = share(step, "a schedule step");
    if (!value) return std::unexpected(value.error());
    if (*value <= last) return std::unexpected("the schedule does not rise step by step");
    last = *value;
    rollout.schedule.push_back(*value);
  }
  // With every at 0, effective_percent would never leave percent, so the steps would have no
  // effect. Without steps, 0 is accepted.
  if (!rollout.schedule.empty() && rollout.every == 0) {
    return std::unexpected("a schedule needs every above 0");
  }
  if (!json.contains("kept") || !json["kept"].is_array()) {
    return std::unexpected("kept is not an array");
  }
  for (const auto& group : json["kept"]) {
    if (!group.is_object() || !group.contains("percent")) {
      return std::unexpected("a kept group is not {\"revision\":N,\"percent\":P}");
    }
    auto kept_revision = whole(group, "revision");
    if (!kept_revision) return std::unexpected(kept_revision.error());
    auto kept_percent = share(group["percent"], "a kept group's percent");
    if (!kept_percent) return std::unexpected(kept_percent.error());
    rollout.kept.push_back({*kept_revision, *kept_percent});
  }
  return rollout;
}

}  // namespace

// For "linux-x86_64" on channel "beta" the feed is "channels/beta/linux-x86_64.json"; an empty
// channel means the default one and adds no folder. The names are joined as given, without a
// check.
TrackFiles track_files(std::string_view platform, std::string_view channel) {
  const std::string folder = channel.empty() ? "" : "channels/" + std::string(channel) + "/";
  const std::string base = folder + std::string(platform);
  return {base + ".json", base + ".staged.json", base + ".rollout.json"};
}

bool channel_name_ok(std::string_view channel) {
  return platform_name_ok(channel);
}

unsigned effective_percent(const Rollout& rollout, std::uint64_t now) {
  // These tests also guard the arithmetic below: every at 0 would divide by zero, and a clock
  // behind since would wrap the unsigned difference to a huge number of steps.
  if (rollout.halted || rollout.schedule.empty() || rollout.every == 0 || now < rollout.since) {
    return rollout.percent;
  }
  const std::uint64_t steps = (now - rollout.since) / rollout.every;
  if (steps == 0) return rollout.percent;
  // The step count is capped at the schedule's length, so the last step holds from then on. With
  // steps 25, 50, 100 and every 3600, 7200 seconds give 2 steps, index 1 and 50 percent; 36000
  // seconds give 10, capped to 3, index 2 and 100 percent.
  const std::size_t index =
      static_cast<std::size_t>(std::min<std::uint64_t>(steps, rollout.schedule.size())) - 1;
  return std::max(rollout.percent, rollout.schedule[index]);
}

// The revision is part of the hashed text, so each revision draws the players anew and the same
// ones are not first every time.
unsigned bucket(std::string_view player, std::uint64_t revision) {
  const std::string text = std::to_string(revision) + ":" + std::string(player);
  Sha256 hash;
  std::array<std::uint8_t, 32> digest{};
  hash.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  // A failing digest leaves the player out of every share: the current feed is always safe.
  if (!hash.finish(digest)) return BUCKETS;
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < 8; ++i) number = (number << 8) | digest[i];
  return static_cast<unsigned>(number % BUCKETS);
}

// A share of 10 percent takes buckets 0 to 999. Raising it only moves the upper bound, so a player
// once inside stays inside. Kept groups are tested with their own revision and their fixed
// percent, whatever the time.
bool staged_for(const Rollout& rollout, std::string_view player, std::uint64_t now) {
  const auto in_share = [&](std::uint64_t revision, unsigned percent) {
    return bucket(player, revision) < percent * (BUCKETS / 100);
  };
  if (in_share(rollout.revision, effective_percent(rollout, now))) return true;
  return std::ranges::any_of(rollout.kept, [&](const KeptGroup& group) {
    return in_share(group.revision, group.percent);
  });
}

std::string rollout_json(const Rollout& rollout) {
  // Made an array explicitly: a default Json is null, and read_object would refuse that when there
  // are no kept groups.
  Json kept = Json::array();
  for (const auto& group : rollout.kept) {
    kept.push_back({{"revision", group.revision}, {"percent", group.percent}});
  }
  const Json json = {{"revision", rollout.revision},
                     {"percent", rollout.percent},
                     {"schedule", rollout.schedule},
                     {"every", rollout.every},
                     {"since", rollout.since},
                     {"halted", rollout.halted},
                     {"kept", kept}};
  return json.dump() + "\n";
}

std::expected<Rollout, std::string> read_rollout(std::string_view text) {
  // With exceptions switched off, a syntax error comes back as a discarded value. The try block
  // below covers what the accessors may throw on a value of the wrong type.
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::unexpected("not JSON");
  try {
    return read_object(json);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string("unreadable: ") + error.what());
  }
}

}  // namespace quillmere
