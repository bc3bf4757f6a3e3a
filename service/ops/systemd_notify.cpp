/*
 * Each call sends systemd one newline-separated message through sd_notify and ignores the result,
 * so a failed notification changes nothing here.
 */
#include "ops/systemd_notify.hpp"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <string>

namespace service {

void notify_ready() {
  sd_notify(0, "READY=1\nSTATUS=accepting connections");
}

void notify_reloading() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // 5 s and 2,500,000 ns give 5,002,500.
  const long long usec = static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
  sd_notify(0, ("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec)).c_str());
}

void notify_stopping() {
  sd_notify(0, "STOPPING=1\nSTATUS=draining");
}

}  // namespace service
