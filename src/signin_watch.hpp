// Noticing a sign-out made elsewhere (another of the platform's programs, a
// second copy, the command line): when the sign-in directory's stamp is
// newer than the last one this process took into account, the main window
// forgets its cookies and goes back to the panel, which shows its sign-in
// wall. A thread checks every 1.5 s, and the focus hook whenever the main
// window gains the focus.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framework/window.hpp"

// What the watcher owns: the main window and a copy of the panel address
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

// The main window's event listener, for its on_window_event: checks once
// when the window gains the focus, whatever the outcome. The window keeps its
// listeners, so the hook holds the window only weakly; a strong hold would
// keep the window and the hook alive for each other for ever.
[[nodiscard]] std::function<void(const desk::WindowEvent&)> focus_hook(const desk::Window& window,
                                                                       std::string panel_url);
