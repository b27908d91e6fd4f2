// The shared sign-in's log: one line per event on standard error.
#pragma once

#include <string_view>

namespace shared_signin {

// Writes "[halvo-signin] " + message + "\n" to standard error in one piece.
// Never pass a token, a ticket or a header in the message.
void signin_log(std::string_view message);

}  // namespace shared_signin
