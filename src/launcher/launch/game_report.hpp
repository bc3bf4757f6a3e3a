// The failure report of a game that could not be started from the ready screen: sent from a
// thread of its own, so that the window never waits for the network, and kept in the install root
// when it cannot be sent. The process does not wait for that thread when it closes.
#pragma once

#include <cstdint>

#include "messages.hpp"
#include "quillmere/session.hpp"

namespace launcher::launch {

// Does nothing when the build turns reports off or the message has no report key.
void report_game_start(std::uint64_t running_build, quillmere::GameTicket ticket, Message failure);

}  // namespace launcher::launch
