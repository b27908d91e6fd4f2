// Differences between the GTK 3 and WebKitGTK 4.1 releases we build on, kept
// in one place so that the rest of the backend calls one spelling.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace desk::gtk::compat {

// Certificate errors fail the load: no page of a host with a bad certificate
// is ever shown.
void fail_on_tls_errors(WebKitWebContext* context, WebKitWebsiteDataManager* manager);

// Runs a script in the main world of the top frame, without waiting for its
// result.
void run_script(WebKitWebView* webview, std::string_view script);

// Registers the page-call channel whose messages can be answered.
bool register_reply_channel(WebKitUserContentManager* manager, const char* name);

// The monitor a window is on (its largest part), or the primary one.
GdkMonitor* monitor_of(GtkWindow* window);

}  // namespace desk::gtk::compat
