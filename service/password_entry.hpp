// The new password of an account command (add-player, reset-password): typed on a terminal, where
// it is not shown and is asked twice, or else the first line of standard input, so that it never
// shows in a process list or a shell history.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace service {

// The password as given, unchecked; or why there is none ("the two passwords differ", the
// terminal's failure).
std::expected<std::string, std::string> read_new_password(std::string_view player);

}  // namespace service
