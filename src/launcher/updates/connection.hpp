// The service connection: one HTTPS client per job, trusting only the pinned CA, with fixed time
// limits, no redirects and every arriving status returned as a response.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "messages.hpp"

namespace launcher::updates {

class Connection {
 public:
  // The compiled-in origin and CA. Fails with "Release verification failed." when the CA
  // certificate cannot be read.
  static std::expected<Connection, Message> open();
  static std::expected<Connection, Message> open(std::string origin, std::string_view ca_pem);

  const std::string& origin() const;

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // The request interface used by authenticate, fetch and Artifact::install is declared below by
  // the network code.
  struct Impl;
  Impl& impl();

 private:
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace launcher::updates
