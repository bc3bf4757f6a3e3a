// work(input): the launcher's own job body is the launch job.
#include "jobs.hpp"
#include "launch/job.hpp"

namespace launcher {

Receiver work(Input input) {
  return work(std::move(input),
              [](Input in, Sender& sender) { return launch::run(std::move(in), sender); });
}

}  // namespace launcher
