// The one handler of every page command, the built-in panel address and the
// own-page guard.
#pragma once

#include <string_view>

#include <halvo/build_settings.hpp>

#include "framework/invoke.hpp"
#include "framework/result.hpp"
#include "framework/window.hpp"

// The panel's built-in start address. Kept as text: every user parses it
// afresh where it compares against it.
inline constexpr std::string_view PANEL_URL = halvo::build::PANEL_URL;

// True when the window is the main window showing an https page on the host
// of PANEL_URL (port, path, query and the rest not compared). Every problem,
// an address that cannot be read included, gives false.
[[nodiscard]] bool is_own_page(const desk::Window& window);

// Selects the command by its exact name and answers it: inline commands
// before returning, task commands from their task later. False for a name
// the shell does not handle; the call is then left untouched.
bool dispatch_command(desk::InvokeCall& call);

// The gate and ready commands (halvo_gate_show shares halvo_gate_open's body).
[[nodiscard]] desk::Result<desk::Json> halvo_app_ready(const desk::Window& window);
[[nodiscard]] desk::Result<desk::Json> halvo_gate_open(const desk::Window& window);
