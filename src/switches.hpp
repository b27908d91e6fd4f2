// The command-line switches --halvo-signin-state and --halvo-signout: they
// answer about the shared sign-in, or end it, without any window or event
// loop.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared_signin/context.hpp"

inline constexpr std::string_view SIGNIN_STATE_SWITCH = "--halvo-signin-state";
inline constexpr std::string_view SIGNOUT_SWITCH = "--halvo-signout";

// What the command line gets: a line for standard output or for standard
// error (each with its line feed), and the exit code.
struct SwitchAnswer {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// The answer when a switch stands among the items (the program's own path
// included); none when neither does. The state wins over the sign-out.
[[nodiscard]] std::optional<SwitchAnswer> answer_signin_switches(std::span<const std::string_view> args,
                                                                 const shared_signin::SigninServices& services);

// Start-up's step: returns when neither switch is present; otherwise writes
// the answer and ends the process with its exit code.
void run_signin_switches(std::span<const std::string_view> args);
void run_signin_switches(const std::vector<std::string>& args);
