// The sign-in service client: one POST of a Login, a checked GameTicket back.
#pragma once

#include <expected>

#include "messages.hpp"
#include "quillmere/session.hpp"
#include "records.hpp"

namespace launcher::updates {

class Connection;

// POST origin/session (or origin/register when register_ is true).
std::expected<quillmere::GameTicket, Message> authenticate(Connection& connection,
                                                           const quillmere::Login& login,
                                                           Account account);

}  // namespace launcher::updates
