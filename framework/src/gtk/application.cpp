// Building and running the application on GTK 3 + WebKitGTK.
#include "framework/application.hpp"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "framework/core.hpp"
#include "gtk/assets_scheme.hpp"
#include "gtk/backend.hpp"
#include "gtk/bridge.hpp"
#include "gtk/compat.hpp"
#include "gtk/data_dirs.hpp"

namespace desk {

namespace {

class DeskApplication final : public Application {
 public:
  DeskApplication(std::shared_ptr<AppCore> core, std::shared_ptr<gtk::GtkBackend> backend, SetupFn setup)
      : core_(std::move(core)), backend_(std::move(backend)), setup_(std::move(setup)) {}

  ~DeskApplication() override {
    if (backend_->is_ui_thread()) backend_->release();
    backend_->ui()->shut_down();
  }

  int run() override {
    if (!backend_->is_ui_thread()) {
      std::fprintf(stderr, "the event loop must run on the thread that built the application\n");
      return 101;
    }
    const int code = backend_->run_loop(setup_);
    backend_->release();
    return code;
  }

 private:
  std::shared_ptr<AppCore> core_;
  std::shared_ptr<gtk::GtkBackend> backend_;
  SetupFn setup_;
};

std::filesystem::path home_folder() {
  const auto home = platform::read_env("HOME");
  if (home.is_set_nonempty()) return home.value;
  const char* from_passwd = g_get_home_dir();
  return from_passwd ? from_passwd : "";
}

gtk::GRef<GdkPixbuf> pixbuf_of(const Icon& icon) {
  const std::size_t expected = std::size_t{icon.width} * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) return {};
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto pixbuf = gtk::GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
      static_cast<int>(icon.width * 4)));
  g_bytes_unref(bytes);
  return pixbuf;
}

Result<gtk::GtkBackend::Native> make_webview_environment(const Context& context) {
  auto dirs = gtk::webview_data_dirs(context.config.identifier, platform::read_env("XDG_DATA_HOME"),
                                     platform::read_env("XDG_CACHE_HOME"), home_folder());
  if (!dirs) return fail(dirs.error());
  const std::string data_dir = dirs->data.string();
  const std::string cache_dir = dirs->cache.string();
  if (g_mkdir_with_parents(data_dir.c_str(), 0700) != 0) {
    const int error = errno;
    return fail("the data folder " + data_dir + " cannot be created: " + g_strerror(error));
  }

  gtk::GtkBackend::Native native;
  native.data = gtk::GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  native.context =
      gtk::GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(native.data.get()));
  gtk::compat::fail_on_tls_errors(native.context.get(), native.data.get());
  const std::string cookies = (dirs->data / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(native.data.get()),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  gtk::register_asset_scheme(native.context.get(), std::make_shared<const Assets>(context.assets));
  native.icon = pixbuf_of(context.default_window_icon);
  return native;
}

}  // namespace

Result<std::unique_ptr<Application>> build_application(Context context, CommandHandler handler, SetupFn setup) {
  if (!gtk_init_check(nullptr, nullptr)) {
    // GTK tries Wayland and X both: name each display it was given, or that
    // it was given none.
    std::string tried;
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
      const auto value = platform::read_env(name);
      if (!value.is_set_nonempty()) continue;
      tried += (tried.empty() ? " on " : " or ") + std::string(name) + " " + value.value;
    }
    return fail("no display: GTK cannot be initialised" +
                (tried.empty() ? std::string(" (neither DISPLAY nor WAYLAND_DISPLAY is set)") : tried));
  }
  auto key = gtk::new_invoke_key();
  if (!key) return fail(key.error());
  auto native = make_webview_environment(context);
  if (!native) return fail(native.error());

  std::vector<std::string> page_scripts;
  if (context.config.global_script_interface)
    for (const std::string& script : context.global_api_scripts) page_scripts.push_back(gtk::with_invoke_key(script, *key));

  auto core = std::make_shared<AppCore>(std::move(context), std::move(handler));
  auto ui = gtk::UiDispatcher::create(g_main_context_default());
  auto backend = std::make_shared<gtk::GtkBackend>(ui, std::move(*native), std::move(page_scripts), std::move(*key), core);
  core->attach_backend(backend);
  return std::unique_ptr<Application>(std::make_unique<DeskApplication>(std::move(core), std::move(backend), std::move(setup)));
}

}  // namespace desk
