// Runs of the test program that a test starts as a child process, for what
// ends a whole process: a failed set-up, no display or no data folder.
#pragma once

#include <optional>

namespace e2e {

inline constexpr const char* SETUP_FAILS_MODE = "--desk-e2e-child=setup-fails";
inline constexpr const char* NO_DISPLAY_MODE = "--desk-e2e-child=no-display";
inline constexpr const char* SETUP_FAILURE_TEXT = "the main window cannot be built: test failure";

// The exit code of the child mode named on the command line; empty when
// this is no child run.
[[nodiscard]] std::optional<int> run_child_mode(int argc, char** argv);

}  // namespace e2e
