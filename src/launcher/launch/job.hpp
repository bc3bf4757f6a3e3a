// The launch job: from an Input to a signed-in ticket, a verified feed, and either a hand-over to a
// newer launcher or an installed game ready to start. It composes sign-in, the vault, the feed,
// install and hand-over, so it sits above all of them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "jobs.hpp"
#include "messages.hpp"
#include "records.hpp"
#include "updates/content.hpp"

namespace launcher::launch {

// Where the job's service connection goes and what it trusts.
struct ServiceAddress {
  std::string origin;  // https://host[:port]
  std::string ca_pem;  // the one trusted CA certificate
};

// UTC seconds now, by which a fetched feed's expiry is judged.
using Clock = std::function<std::uint64_t()>;

// The job body that work() runs, for a launcher of build `running_build`: the compiled-in service.
// A release's content is checked as `check` says (Full for --repair) and mended where it fails.
std::expected<Event, Message> run(Input input, Sender& sender, std::uint64_t running_build,
                                  updates::ContentCheck check = updates::ContentCheck::Quick);
// The same, leaving in `after` what work() runs once the final event is out: a failure report
// when the job failed after sign-in, and the reports kept from earlier runs (unless the build
// turns reports off).
std::expected<Event, Message> run(Input input, Sender& sender, std::uint64_t running_build,
                                  FollowUp& after,
                                  updates::ContentCheck check = updates::ContentCheck::Quick);
// The same against another service, and with another clock than the system's when one is given
// (tests); the follow-up only when `after` is given.
std::expected<Event, Message> run(Input input, Sender& sender, std::uint64_t running_build,
                                  const ServiceAddress& service, const Clock& clock = {},
                                  updates::ContentCheck check = updates::ContentCheck::Quick,
                                  FollowUp* after = nullptr);

}  // namespace launcher::launch

namespace launcher {

// Starts the launcher's own job, launch::run for build `running_build`, on its own thread (see
// work(Input, JobBody)).
Receiver work(Input input, std::uint64_t running_build,
              updates::ContentCheck check = updates::ContentCheck::Quick);

}  // namespace launcher
