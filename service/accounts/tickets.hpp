// Session tickets: 32 random bytes as 64 lower-case hexadecimal digits. The service keeps only
// their SHA-256, so a copy of its database lets no one sign in as a player.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

// A new ticket; none when the system's random source fails.
std::optional<std::string> new_ticket();

// The lower-case hexadecimal SHA-256 of a ticket's text: its key in the database.
std::string ticket_digest(std::string_view ticket);

// The ticket of an "Authorization: Bearer <ticket>" value, when it has the shape of one.
std::optional<std::string_view> bearer_ticket(std::string_view authorization);

}  // namespace service
