// Noticing a sign-out made elsewhere (another of the platform's programs, a
// second copy, the command line): when the sign-in directory's stamp is
// newer than the last one this process took into account, the main window
// forgets its cookies and goes back to the panel, which shows its sign-in
// wall. A thread checks every 1.5 s, and the focus hook whenever the main
// window gains the focus.
#pragma once

#include <string>
#include <string_view>

#include "framework/window.hpp"

// What each trigger owns: the main window and a copy of the panel address
// chosen at start (never the hand-off address the window may have started at).
struct WatchTarget {
  desk::Window window;
  std::string panel_url;
};

// Reacts to a newer stamp; whether watching is to go on: false when the
// window no longer answers, or the navigation back to the panel was not
// taken.
[[nodiscard]] bool check_signed_out_elsewhere(const desk::Window& window, std::string_view panel_url);

// The watcher thread's body: sleeps 1.5 s before each check and ends with
// the first check that gives false.
void signed_out_watcher(WatchTarget target);

// The main window's event listener: checks once when the window gains the
// focus, whatever the outcome.
void recheck_on_focus(const WatchTarget& target, const desk::WindowEvent& event);
