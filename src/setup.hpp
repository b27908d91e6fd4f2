// What start-up hands to the set-up step, and the set-up step itself: the
// main window with its page script and what hangs on it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/context.hpp"
#include "framework/result.hpp"
#include "framework/window.hpp"

struct StartParams {
  std::string display_name;    // the main window's title
  std::string_view panel_url;  // chosen at start; valid for the whole process
};

// The panel address: the first argument when it is an https address on the
// host of PANEL_URL, as the URL parser serialises it; PANEL_URL otherwise.
// `args` starts with the program's own path.
[[nodiscard]] std::string choose_panel_address(std::span<const std::string_view> args);

// Runs once on the UI thread when the application is ready; a failure ends
// the program.
[[nodiscard]] desk::Status setup_app(desk::App& app, StartParams params);

// The installer's "Installer Language" for this product as "fa", "en" or
// "ar"; empty when none of the candidates gives one of these.
[[nodiscard]] std::string detect_boot_language(const desk::Config& config);

// The main window's address for a start address: an "http…" address parsed,
// anything else the application's own page.
[[nodiscard]] desk::Result<desk::WebviewUrl> main_window_address(std::string_view start_address);

// The main window's one page script: its globals, then the bridge script.
[[nodiscard]] std::string main_window_script(std::string_view panel_url, std::string_view boot_language);

[[nodiscard]] desk::WindowConfig main_window_config(desk::WebviewUrl address, std::string title,
                                                    std::string script);
