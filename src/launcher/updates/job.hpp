// The launch job: from an Input to a signed-in ticket, a verified feed, and either a hand-over to a
// newer launcher or an installed game ready to start.
#pragma once

#include <expected>
#include <string>

#include "jobs.hpp"

namespace launcher::updates {

// Where the job's service connection goes and what it trusts.
struct ServiceAddress {
  std::string origin;  // https://host[:port]
  std::string ca_pem;  // the one trusted CA certificate
};

// The job body that work() runs: the compiled-in service.
std::expected<Event, Message> run(Input input, Sender& sender);
// The same against another service (tests).
std::expected<Event, Message> run(Input input, Sender& sender, const ServiceAddress& service);

}  // namespace launcher::updates
