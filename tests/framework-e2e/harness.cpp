#include "harness.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <thread>

#include "support.hpp"

namespace e2e {

namespace {

std::string brotli(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  const bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                        reinterpret_cast<const uint8_t*>(text.data()), &size,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (!ok) return {};
  out.resize(size);
  return out;
}

desk::Icon test_icon() {
  desk::Icon icon{16, 16, {}};
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) {
      const bool inside = x > 2 && x < 13 && y > 2 && y < 13;
      icon.rgba.insert(icon.rgba.end(), {40, static_cast<std::uint8_t>(120 + x * 8), 90, inside ? std::uint8_t{255} : std::uint8_t{0}});
    }
  return icon;
}

// UI thread: the test window with the title.
GtkWindow* find_window(const std::string& label) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = all; item && !found; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const char* title = gtk_window_get_title(window);
    if (title && label == title && gtk_widget_get_realized(GTK_WIDGET(window))) found = window;
  }
  g_list_free(all);
  return found;
}

WebKitWebView* find_webview(const std::string& label) {
  GtkWindow* window = find_window(label);
  if (!window) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

}  // namespace

desk::Assets assets(const std::map<std::string, std::string>& pages) {
  desk::Assets table;
  for (const auto& [path, html] : pages) table.files[path] = brotli(html);
  return table;
}

std::vector<std::string> standard_commands() {
  return {"echo",
          "fail",
          "later",
          "where",
          "probe",
          "unhandled",
          "plugin:event|listen",
          "plugin:event|unlisten",
          "plugin:event|emit",
          "plugin:app|version",
          "plugin:app|name"};
}

desk::acl::AccessState access(const std::vector<std::string>& commands, const std::vector<std::string>& windows) {
  using namespace desk::acl;
  std::vector<LabelPattern> patterns;
  for (const auto& text : windows) patterns.push_back(*LabelPattern::compile(text));
  const Grant local{GrantOrigin{GrantOrigin::Kind::Local, std::nullopt}, patterns, {}, std::nullopt};
  const Grant remote{GrantOrigin{GrantOrigin::Kind::Remote, *OriginPattern::compile("https://127.0.0.1")}, patterns, {},
                     std::nullopt};
  AccessState state;
  state.has_app_manifest = true;
  for (const auto& command : commands) state.allowed[command] = {local, remote};
  return state;
}

desk::Context context(desk::Assets pages, desk::acl::AccessState table) {
  desk::Context context;
  context.config.product_name = "Desk e2e";
  context.config.version = "2.3.4";
  context.config.identifier = "org.example.desk-e2e";
  context.config.global_script_interface = true;
  context.assets = std::move(pages);
  context.default_window_icon = test_icon();
  context.package_info = {"Desk e2e", *desk::SemVer::parse("2.3.4"), "e2e", "real windows"};
  context.access = std::move(table);
  context.global_api_scripts = {desk::global_api_script()};
  return context;
}

void Inbox::received(const std::string& command, const std::string& /*window*/, const Json& /*payload*/) {
  std::lock_guard lock(mutex_);
  commands_.push_back(command);
}

std::vector<std::string> Inbox::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

int Inbox::count(const std::string& command) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count(commands_.begin(), commands_.end(), command));
}

desk::CommandHandler test_handler(std::shared_ptr<Inbox> inbox) {
  return [inbox](desk::InvokeCall& call) -> bool {
    inbox->received(call.command, call.window.label(), call.payload);
    if (call.command == "echo") {
      call.resolver.resolve(call.payload);
      return true;
    }
    if (call.command == "fail") {
      auto reason = desk::arg_text(call, "reason");
      call.resolver.reject("boom: " + (reason ? *reason : reason.error()));
      return true;
    }
    if (call.command == "later") {
      call.app.runtime().spawn([resolver = call.resolver, payload = call.payload] {
        std::this_thread::sleep_for(50ms);
        resolver.resolve(payload);
      });
      return true;
    }
    if (call.command == "where") {
      call.resolver.resolve({{"window", call.window.label()}, {"webview", call.webview_label}});
      return true;
    }
    return false;
  };
}

int run_app(desk::Context context, desk::CommandHandler handler, std::function<desk::Status(desk::App&)> setup,
            std::function<void(desk::App)> drive) {
  std::thread driver;
  auto built = desk::build_application(std::move(context), std::move(handler),
                                       [&driver, setup, drive](desk::App& app) -> desk::Status {
                                         if (auto ready = setup(app); !ready) return ready;
                                         driver = std::thread([drive, app] {
                                           drive(app);
                                           (void)app.exit(0);
                                         });
                                         return {};
                                       });
  if (!built) {
    ADD_FAILURE() << "the application cannot be built: " << built.error();
    return -1;
  }
  const int code = (*built)->run();
  if (driver.joinable()) driver.join();
  return code;
}

desk::WindowConfig window_config(const std::string& label, desk::WebviewUrl address) {
  desk::WindowConfig config;
  config.label = label;
  config.title = label;
  config.url = std::move(address);
  config.width = 800;
  config.height = 600;
  return config;
}

url::Url parse(const std::string& text) {
  auto parsed = url::parse(text);
  if (!parsed) ADD_FAILURE() << "not an address: " << text;
  return parsed.value_or(url::Url{});
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

std::optional<Look> look(const desk::App& app, const std::string& label) {
  std::optional<Look> seen;
  app.run_on_ui([&] {
    GtkWindow* window = find_window(label);
    if (!window) return;
    Look look;
    gtk_window_get_size(window, &look.width, &look.height);
    look.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    look.decorated = gtk_window_get_decorated(window);
    look.title = gtk_window_get_title(window);
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window))) {
      const GdkWindowState state = gdk_window_get_state(surface);
      look.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
      look.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      GdkRectangle frame{};
      gdk_window_get_frame_extents(surface, &frame);
      look.x = frame.x;
      look.y = frame.y;
      look.frame_width = frame.width;
      look.frame_height = frame.height;
    }
    if (GdkPixbuf* icon = gtk_window_get_icon(window)) {
      look.icon_width = gdk_pixbuf_get_width(icon);
      look.icon_height = gdk_pixbuf_get_height(icon);
    }
    seen = look;
  });
  return seen;
}

std::optional<std::array<int, 4>> work_area(const desk::App& app, const std::string& label) {
  std::optional<std::array<int, 4>> area;
  app.run_on_ui([&] {
    GtkWindow* window = find_window(label);
    if (!window) return;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(gdk_display_get_default(), surface) : nullptr;
    if (!monitor) return;
    GdkRectangle rect{};
    gdk_monitor_get_workarea(monitor, &rect);
    area = std::array<int, 4>{rect.x, rect.y, rect.width, rect.height};
  });
  return area;
}

Json in_page(const desk::App& app, const std::string& label, const std::string& body,
             std::chrono::milliseconds timeout) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::string> text;
  };
  auto shared = std::make_shared<Shared>();
  const std::string function = "try { return JSON.stringify({value: await (async () => {\n" + body +
                               "\n})()}); } catch (e) { return JSON.stringify({error: String(e && e.message || e)}); }";
  bool started = false;
  app.run_on_ui([&] {
    WebKitWebView* view = find_webview(label);
    if (!view) return;
    started = true;
    webkit_web_view_call_async_javascript_function(
        view, function.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Shared>> owner(static_cast<std::shared_ptr<Shared>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          std::string text;
          if (value && jsc_value_is_string(value)) {
            char* raw = jsc_value_to_string(value);
            text = raw;
            g_free(raw);
          } else {
            text = Json{{"error", error ? error->message : "no result"}}.dump();
          }
          if (value) g_object_unref(value);
          if (error) g_error_free(error);
          std::lock_guard lock((*owner)->mutex);
          (*owner)->text = text;
          (*owner)->done.notify_all();
        },
        new std::shared_ptr<Shared>(shared));
  });
  if (!started) return Json{{"error", "no window " + label}};
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, timeout, [&] { return shared->text.has_value(); }))
    return Json{{"error", "the page did not answer in time"}};
  Json answer = Json::parse(*shared->text, nullptr, false);
  if (answer.is_object() && answer.contains("value")) return answer["value"];
  if (answer.is_object() && answer.contains("error")) return answer;
  return nullptr;
}

bool loaded(const desk::App& app, const std::string& label, const std::string& prefix,
            std::chrono::milliseconds timeout) {
  return eventually(
      [&] {
        bool ready = false;
        app.run_on_ui([&] {
          WebKitWebView* view = find_webview(label);
          if (!view) return;
          const char* uri = webkit_web_view_get_uri(view);
          ready = uri && std::string_view(uri).starts_with(prefix) && !webkit_web_view_is_loading(view);
        });
        return ready;
      },
      timeout);
}

}  // namespace e2e
