// The admin port's routes, free of any transport: GET /healthz (the process answers), GET /readyz
// (the store answers and a certificate is loaded; still 200, with a warning line, while a feed is
// close to its expiry), GET /metrics (Prometheus text format) and
// POST /tickets/check, which tells a game server whose ticket it holds and for how long.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/port.hpp"
#include "http/reply.hpp"

namespace service {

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
  // A line /readyz adds while ready, for what needs an operator soon (a feed close to its
  // expiry); nothing when all is well.
  std::function<std::optional<std::string>()> warning;
  // The player and lifetime of a valid ticket; none for an unknown or expired one. May block.
  std::function<std::optional<TicketStatus>(std::string_view ticket)> check_ticket;
};

// The reply to one admin request. May block (the store is asked on the admin thread).
Reply admin_answer(const AdminSettings& settings, Metrics& metrics, const Request& request);

// POST /tickets/check: the Authorization header value and the body ({"ticket":"<64 hex
// digits>"}) in, a status and a JSON body out.
Reply ticket_check(const AdminSettings& settings, Metrics& metrics, std::string_view authorization,
                   std::string_view body);

// Reads a token file: its first line, without the line end; an error line when the file cannot
// be read or holds fewer than 16 characters.
std::expected<std::string, std::string> read_token_file(const std::string& path);

}  // namespace service
