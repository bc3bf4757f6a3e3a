// work(input): the launcher's own job body is the launch job.
#include "jobs.hpp"
#include "launch/job.hpp"

namespace launcher {

Receiver work(Input input, std::uint64_t running_build, updates::ContentCheck check) {
  return work_then(std::move(input),
                   [running_build, check](Input in, Sender& sender, FollowUp& after) {
                     return launch::run(std::move(in), sender, running_build, after, check);
                   });
}

}  // namespace launcher
