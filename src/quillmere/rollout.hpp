// Staged rollout: which players get a release that is published beside the current one, and where
// a track's files lie in the releases folder. The release tool writes the rollout file, the
// service reads it on every feed request; both use this one rule, so every instance picks the
// same feed for the same player.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// The files of one track (a platform, on the default channel or a named one), relative to the
// releases folder. Channel files sit under channels/<channel>/. None of these but the default
// feed is a name a launcher may ask for: the service chooses them.
struct TrackFiles {
  std::string feed;     // the current feed: "<platform>.json"
  std::string staged;   // the staged feed beside it: "<platform>.staged.json"
  std::string rollout;  // how far the staged feed has gone: "<platform>.rollout.json"
};
TrackFiles track_files(std::string_view platform, std::string_view channel = {});

// A channel name: the same rule as a platform name (it names a folder).
bool channel_name_ok(std::string_view channel);

// An earlier staged revision that a newer one replaced before it was complete: its players keep
// getting the staged feed, since a launcher refuses to go back below what it installed.
struct KeptGroup {
  std::uint64_t revision = 0;
  unsigned percent = 0;
  bool operator==(const KeptGroup&) const = default;
};

struct Rollout {
  std::uint64_t revision = 0;      // the staged feed's revision
  unsigned percent = 0;            // the share reached, 0 to 100
  std::vector<unsigned> schedule;  // the steps still to come, ascending, each above `percent`
  std::uint64_t every = 0;         // seconds from one step to the next
  std::uint64_t since = 0;         // UTC seconds when `percent` was reached or resumed
  bool halted = false;             // the schedule stands still; the share reached stays
  std::vector<KeptGroup> kept;
  bool operator==(const Rollout&) const = default;
};

// The share at `now` (UTC seconds): `percent`, raised by one schedule step for every `every`
// seconds since `since` unless halted. Never below `percent`, so a share only grows.
unsigned effective_percent(const Rollout& rollout, std::uint64_t now);

// A player's place in a staged revision: 0 to 9999, from the first 8 bytes of the SHA-256 of
// "<revision>:<player>" read as a big-endian number. The same everywhere and for good.
unsigned bucket(std::string_view player, std::uint64_t revision);

// Whether `player` gets the staged feed at `now`: in the staged revision's share, or in the share
// an earlier staged revision had reached.
bool staged_for(const Rollout& rollout, std::string_view player, std::uint64_t now);

// The rollout file's JSON text, and its strict reader (an error text for the operator).
std::string rollout_json(const Rollout& rollout);
std::expected<Rollout, std::string> read_rollout(std::string_view json);

}  // namespace quillmere
