// The page's window commands: control of its own window, further windows of
// this program on the platform's web origin, and independent second copies
// of the program.
#pragma once

#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/window.hpp"

// One of "size", "close", "front", "framed", "frameless", "maximize",
// "fullscreen" on the calling window; width and height are read by "size"
// alone.
[[nodiscard]] desk::Result<desk::Json> halvo_window_ctl(const desk::Window& window, const std::string& op,
                                                        std::optional<double> width,
                                                        std::optional<double> height);

// Opens a further window on an https address of PANEL_URL's host, or brings
// forward the window that already bears the cleaned label.
[[nodiscard]] desk::Result<desk::Json> halvo_open_window(const desk::App& app, const std::string& url,
                                                         std::optional<double> width,
                                                         std::optional<double> height,
                                                         const std::optional<std::string>& label,
                                                         const std::optional<std::string>& title);

// Starts a second, independent copy of this program on the address.
[[nodiscard]] desk::Result<desk::Json> halvo_open_app_window(const std::string& url);

// ASCII letters, digits, '_' and '-' of the label (or of "halvo-game"), at
// most 48 of them; "halvo-game" when none is left.
[[nodiscard]] std::string clean_window_label(const std::optional<std::string>& label);

// The given title, the empty one included; else the brand in Persian script.
[[nodiscard]] std::string default_window_title(const std::optional<std::string>& title);
