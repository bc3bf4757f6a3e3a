// The admin listener: plain HTTP for operators and game servers, on loopback unless told
// otherwise, apart from the players' port. GET /healthz (the process answers), GET /readyz (the
// store answers and a certificate is loaded), GET /metrics (Prometheus text format) and
// POST /tickets/check, which tells a game server whose ticket it holds and for how long.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace service {

class Log;
class Metrics;

struct TicketStatus {
  std::string username;
  std::int64_t expires_in = 0;  // seconds left
};

struct AdminSettings {
  std::string host = "127.0.0.1";
  unsigned short port = 0;
  // The bearer token game servers send with POST /tickets/check; without one that path is 404.
  std::optional<std::string> game_server_token;
  // Whether the store answers now. May block.
  std::function<bool()> ready;
  // The player and lifetime of a valid ticket; none for an unknown or expired one. May block.
  std::function<std::optional<TicketStatus>(std::string_view ticket)> check_ticket;
};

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

// The answer to POST /tickets/check, free of any transport: the Authorization header value and
// the body ({"ticket":"<64 hex digits>"}) in, a status and a JSON body out.
struct AdminAnswer {
  int status = 404;
  std::string body;
};
AdminAnswer ticket_check(const AdminSettings& settings, Metrics& metrics,
                         std::string_view authorization, std::string_view body);

// Reads a token file: its first line, without the line end; an error line when the file cannot
// be read or holds fewer than 16 characters.
std::expected<std::string, std::string> read_token_file(const std::string& path);

}  // namespace service
