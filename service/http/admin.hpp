// The admin listener: plain HTTP for operators and game servers, on loopback unless told
// otherwise, apart from the players' port, on a thread of its own. Its routes are in
// admin_routes.hpp.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "http/admin_routes.hpp"

namespace service {

class Log;
class Metrics;

class Admin {
 public:
  // Binds and starts serving on a thread of its own; on failure a line such as "cannot listen
  // on 127.0.0.1:9100: Address already in use".
  static std::expected<std::unique_ptr<Admin>, std::string> start(AdminSettings settings,
                                                                  Metrics& metrics, Log& log);
  ~Admin();  // stops serving and joins the thread
  Admin(const Admin&) = delete;
  Admin& operator=(const Admin&) = delete;

  unsigned short port() const;

  struct Impl;
  explicit Admin(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace service
