// The page the main window shows when the panel cannot be reached: it names
// the program, gives the webview's error code and loads the panel address
// again every ten seconds and at the press of its button.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/native.hpp"

struct OfflinePage {
  std::string title;      // the program's display name
  std::string retry_url;  // the panel address chosen at start, never a hand-off address
};

// The page as one HTML text. Its insertion points: "@TITLE@" (in the title
// and the h1 element), "@ERROR_LINE@" (the small element) and "@RETRY_URL@"
// (a script string literal).
extern const std::string_view OFFLINE_PAGE_TEMPLATE;

// Turns the webview's own error page off and shows ours after every failed
// top-level navigation of the webview but a cancelled one. The handler keeps
// the page for the webview's life.
void install_offline_page(desk::NativeWebview& webview, OfflinePage page);

// The handler's body: nothing on success or for status 14 (a navigation
// replaced by a newer one, or stopped); else the filled page on the sender.
void on_navigation_completed(const OfflinePage& page, desk::NativeWebview& sender,
                             const desk::NavigationCompleted& args);

// The filled page for an error status.
[[nodiscard]] std::string offline_page_html(const OfflinePage& page, std::int32_t web_error_status);

// "&", "<", ">" and the double quote as entities, in four passes in this
// order (the apostrophe stays).
[[nodiscard]] std::string escape_html_text(std::string_view text);

// A double-quoted script string whose value is the text exactly, in which
// neither the string nor the script element can end.
[[nodiscard]] std::string retry_address_literal(std::string_view text);
