// The built-in panel address and the own-page guard: which calling page is
// the application's own. The dispatcher and the sign-in commands both stand
// on this, and it stands on neither.
#pragma once

#include <optional>
#include <string_view>

#include <halvo/build_settings.hpp>

#include "framework/invoke.hpp"
#include "framework/window.hpp"

// The panel's built-in start address. Kept as text: every user parses it
// afresh where it compares against it.
inline constexpr std::string_view PANEL_URL = halvo::build::PANEL_URL;

// The page that made a call: its window, and which document of that window
// it was when the call arrived. A window may have moved on to another
// document since; the guard judges the one that called.
struct CallingPage {
  desk::Window window;
  std::optional<desk::Document> document;  // empty: not known
};

// The calling page of a call as the framework delivered it.
[[nodiscard]] CallingPage calling_page(const desk::InvokeCall& call);

// True when the calling document is still the document its window shows,
// the window is the main window, and the document is an https page on the
// host of PANEL_URL (port, path, query and the rest not compared). Every
// problem gives false: an unknown calling document, a window whose document
// cannot be read, a calling document that has been replaced (a navigation
// committed since the call arrived).
[[nodiscard]] bool is_own_page(const CallingPage& page);
