// A bare WebKitGTK window, the yardstick of bench/startup: one GTK 3 window
// with one webview that loads the address it is given, with the program's
// window size and browsing-data arrangement (browsing data and a cookie
// store on disk under the home folder, TLS errors failing the load) and
// nothing else: no page scripts, no call channel, no sign-in, no updater.
//
//   startup_bare URL
//
// It runs until its window is closed or it is told to end.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

// The folder name the program keeps its browsing data under, in its own
// place: both start from an empty home folder, so neither finds a store.
constexpr const char* DATA_NAME = "startup-bare";
constexpr int WIDTH = 1280;
constexpr int HEIGHT = 800;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: startup_bare URL\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "startup_bare: no display\n");
    return 1;
  }
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + DATA_NAME;
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + DATA_NAME;
  if (g_mkdir_with_parents(data_dir.c_str(), 0700) != 0) {
    std::fprintf(stderr, "startup_bare: cannot create %s\n", data_dir.c_str());
    return 1;
  }
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  const std::string cookies = data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "startup bare");
  gtk_window_set_default_size(GTK_WINDOW(window), WIDTH, HEIGHT);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, argv[1]);
  gtk_main();
  g_object_unref(context);
  g_object_unref(data);
  return 0;
}
