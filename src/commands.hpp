// The one handler of every page command.
#pragma once

#include "framework/invoke.hpp"
#include "framework/result.hpp"
#include "own_page.hpp"

// Selects the command by its exact name and answers it: inline commands
// before returning, task commands from their task later. False for a name
// the shell does not handle; the call is then left untouched.
bool dispatch_command(desk::InvokeCall& call);

// The gate and ready commands (halvo_gate_show shares halvo_gate_open's body).
[[nodiscard]] desk::Result<desk::Json> halvo_app_ready(const CallingPage& page);
[[nodiscard]] desk::Result<desk::Json> halvo_gate_open(const CallingPage& page);
