#include "gtk/compat.hpp"

// Script messages that carry their own reply arrived with 2.40; the bridge
// answers every call through them.
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or later is needed (script message replies)"
#endif
#if !GTK_CHECK_VERSION(3, 22, 0)
#error "GTK 3.22 or later is needed (GdkMonitor)"
#endif

namespace desk::gtk::compat {

void fail_on_tls_errors(WebKitWebContext* context, WebKitWebsiteDataManager* manager) {
#if WEBKIT_CHECK_VERSION(2, 32, 0)
  (void)context;
  webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_FAIL);
#else
  (void)manager;
  webkit_web_context_set_tls_errors_policy(context, WEBKIT_TLS_ERRORS_POLICY_FAIL);
#endif
}

void run_script(WebKitWebView* webview, std::string_view script) {
  webkit_web_view_evaluate_javascript(webview, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

bool register_reply_channel(WebKitUserContentManager* manager, const char* name) {
  return webkit_user_content_manager_register_script_message_handler_with_reply(manager, name, nullptr) != FALSE;
}

GdkMonitor* monitor_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

}  // namespace desk::gtk::compat
