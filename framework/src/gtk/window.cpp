#include <cmath>
#include <exception>
#include <utility>
#include <variant>

#include "gtk/backend.hpp"
#include "gtk/bridge.hpp"
#include "gtk/compat.hpp"
#include "gtk/web_error.hpp"

namespace desk::gtk {

namespace {

// Program callbacks run inside GLib signal emissions, where nothing may be
// thrown.
template <class Fn, class... Args>
void call_guarded(const Fn& fn, Args&&... args) {
  try {
    fn(std::forward<Args>(args)...);
  } catch (...) {
  }
}

void add_top_frame_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

std::optional<int> logical_pixels(double value) {
  if (!std::isfinite(value) || value < 1 || value > 1e6) return std::nullopt;
  return static_cast<int>(std::lround(value));
}

// One page call's reply. WebKit objects are let go on the UI thread only;
// once the loop has ended they are left to the end of the process.
class PendingReply {
 public:
  PendingReply(std::shared_ptr<UiDispatcher> ui, WebKitScriptMessageReply* reply, JSCContext* context)
      : ui_(std::move(ui)), reply_(webkit_script_message_reply_ref(reply)), context_(GRef<JSCContext>::retain(context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_.release();
    if (ui_->is_ui_thread())
      release(reply, context);
    else
      (void)ui_->post([reply, context] { release(reply, context); });
  }

  // UI thread.
  void send(const std::string& text) const {
    JSCValue* value = jsc_value_new_string(context_.get(), text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }
  [[nodiscard]] const std::shared_ptr<UiDispatcher>& ui() const { return ui_; }

 private:
  static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_unref(reply);
    if (context) g_object_unref(context);
  }
  std::shared_ptr<UiDispatcher> ui_;
  WebKitScriptMessageReply* reply_;
  GRef<JSCContext> context_;
};

Resolver resolver_for(std::shared_ptr<UiDispatcher> ui, WebKitScriptMessageReply* reply, JSCValue* message) {
  auto pending = std::make_shared<PendingReply>(std::move(ui), reply, jsc_value_get_context(message));
  return Resolver([pending](bool ok, Json value) {
    // Written here, on the answering thread; only the hand-over runs on the
    // UI thread.
    std::string text = answer_text(ok, value);
    (void)pending->ui()->post([pending, text = std::move(text)] { pending->send(text); });
  });
}

void start_clearing(WebKitWebsiteDataManager* data, std::shared_ptr<Completion> completion) {
  auto* owned = new std::shared_ptr<Completion>(std::move(completion));
  webkit_website_data_manager_clear(
      data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer user_data) {
        std::unique_ptr<std::shared_ptr<Completion>> done(static_cast<std::shared_ptr<Completion>*>(user_data));
        GErrorHolder error;
        if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out()))
          (*done)->finish({});
        else
          (*done)->finish(fail(std::string("browsing data not cleared: ") + error.message()));
      },
      owned);
}

}  // namespace

// ---- the native webview ----------------------------------------------------

void WebWindowNative::set_builtin_error_page_enabled(bool enabled) { owner_.builtin_error_page_ = enabled; }

Status WebWindowNative::add_navigation_completed(
    std::function<void(NativeWebview&, const NavigationCompleted&)> handler) {
  if (!owner_.webview_) return fail(WINDOW_CLOSED_TEXT);
  if (!handler) return fail("no navigation handler given");
  owner_.navigation_handlers_.push_back(std::move(handler));
  return {};
}

Status WebWindowNative::navigate_to_string(std::string_view html) {
  if (!owner_.webview_) return fail(WINDOW_CLOSED_TEXT);
  // No base address: the page stands on about:blank, with no origin that
  // the access table grants anything to.
  webkit_web_view_load_html(owner_.webview_, std::string(html).c_str(), nullptr);
  return {};
}

// ---- building ---------------------------------------------------------------

WebWindow::WebWindow(std::string label, std::shared_ptr<UiDispatcher> ui, std::weak_ptr<GtkBackend> app)
    : label_(std::move(label)), ui_(std::move(ui)), app_(std::move(app)) {}

WebWindow::~WebWindow() = default;

Result<std::shared_ptr<WebWindow>> WebWindow::create(const std::shared_ptr<GtkBackend>& app,
                                                     const WindowConfig& config) {
  std::string address;
  if (const auto* page = std::get_if<AppPage>(&config.url)) {
    auto page_url = app_page_url(page->path);
    if (!page_url) return fail(page_url.error());
    address = page_url->href();
  } else {
    address = std::get<url::Url>(config.url).href();
  }
  const auto width = logical_pixels(config.width);
  const auto height = logical_pixels(config.height);
  if (!width || !height) return fail("invalid inner size for window " + config.label);
  std::optional<int> min_width, min_height;
  if (config.min_width && !(min_width = logical_pixels(*config.min_width)))
    return fail("invalid smallest width for window " + config.label);
  if (config.min_height && !(min_height = logical_pixels(*config.min_height)))
    return fail("invalid smallest height for window " + config.label);

  std::shared_ptr<WebWindow> self(new WebWindow(config.label, app->ui(), app));

  // Page scripts: the framework's first, then the window's own.
  self->content_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  for (const std::string& script : app->page_scripts()) add_top_frame_script(self->content_.get(), script);
  if (config.init_script) add_top_frame_script(self->content_.get(), *config.init_script);
  if (!compat::register_reply_channel(self->content_.get(), CALL_CHANNEL))
    return fail("the page call channel cannot be registered");

  self->webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context(),
                                                "user-content-manager", self->content_.get(), nullptr));
  self->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(self->window_);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, *width, *height);
  if (GdkPixbuf* icon = app->default_icon()) gtk_window_set_icon(window, icon);
  if (min_width || min_height)
    gtk_widget_set_size_request(GTK_WIDGET(self->webview_), min_width.value_or(-1), min_height.value_or(-1));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->webview_));
  gtk_widget_show(GTK_WIDGET(self->webview_));

  WebWindow* raw = self.get();
  self->call_handler_ = g_signal_connect(
      self->content_.get(), "script-message-with-reply-received::desk",
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
        try {
          static_cast<WebWindow*>(data)->receive_call(value, reply);
        } catch (...) {
        }
        return TRUE;
      }),
      raw);
  g_signal_connect(self->webview_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     static_cast<WebWindow*>(data)->load_changed(event);
                   }),
                   raw);
  g_signal_connect(self->webview_, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
                     return static_cast<WebWindow*>(data)->load_failed(error) ? TRUE : FALSE;
                   }),
                   raw);
  g_signal_connect(self->webview_, "load-failed-with-tls-errors",
                   G_CALLBACK(+[](WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
                     static_cast<WebWindow*>(data)->tls_failed();
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(self->window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     static_cast<WebWindow*>(data)->send_event({WindowEvent::Kind::Focused, true});
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(self->window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     static_cast<WebWindow*>(data)->send_event({WindowEvent::Kind::Focused, false});
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(self->window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer data) {
                     static_cast<WebWindow*>(data)->configured(event->configure);
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(self->window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     static_cast<WebWindow*>(data)->send_event({WindowEvent::Kind::CloseRequested, false});
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(self->window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<WebWindow*>(data)->destroyed();
                   }),
                   raw);

  // Maximised before it is mapped, so that the default size stays the
  // restored size that un-maximising gives back.
  if (config.maximized) gtk_window_maximize(window);
  if (!config.focused) gtk_window_set_focus_on_map(window, FALSE);
  if (config.visible) {
    if (config.focused)
      gtk_window_present(window);
    else
      gtk_widget_show(self->window_);
  }
  if (config.webview_focused) gtk_widget_grab_focus(GTK_WIDGET(self->webview_));
  webkit_web_view_load_uri(self->webview_, address.c_str());
  return self;
}

// ---- operations --------------------------------------------------------------

template <class T, class Op>
T WebWindow::on_ui(Op op) {
  std::optional<T> result;
  const bool ran = ui_->run_and_wait([&] {
    if (!window_)
      result.emplace(fail(WINDOW_CLOSED_TEXT));
    else
      result.emplace(op());
  });
  if (!ran) return fail(LOOP_ENDED_TEXT);
  if (!result) return fail("window " + label_ + ": the operation failed");
  return std::move(*result);
}

Status WebWindow::show() {
  return on_ui<Status>([&]() -> Status {
    gtk_widget_show(window_);
    return {};
  });
}

Status WebWindow::focus() {
  return on_ui<Status>([&]() -> Status {
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  });
}

Status WebWindow::close() {
  return on_ui<Status>([&]() -> Status {
    gtk_widget_destroy(window_);
    return {};
  });
}

Status WebWindow::maximize() {
  return on_ui<Status>([&]() -> Status {
    gtk_window_maximize(GTK_WINDOW(window_));
    return {};
  });
}

Status WebWindow::unmaximize() {
  return on_ui<Status>([&]() -> Status {
    gtk_window_unmaximize(GTK_WINDOW(window_));
    return {};
  });
}

Status WebWindow::set_fullscreen(bool on) {
  return on_ui<Status>([&]() -> Status {
    if (on)
      gtk_window_fullscreen(GTK_WINDOW(window_));
    else
      gtk_window_unfullscreen(GTK_WINDOW(window_));
    return {};
  });
}

Status WebWindow::set_decorations(bool on) {
  return on_ui<Status>([&]() -> Status {
    gtk_window_set_decorated(GTK_WINDOW(window_), on ? TRUE : FALSE);
    return {};
  });
}

Status WebWindow::set_inner_size(double width, double height) {
  const auto w = logical_pixels(width);
  const auto h = logical_pixels(height);
  if (!w || !h) return fail("invalid inner size");
  return on_ui<Status>([&]() -> Status {
    gtk_window_resize(GTK_WINDOW(window_), *w, *h);
    requested_size_ = std::pair{*w, *h};
    return {};
  });
}

Status WebWindow::center() {
  return on_ui<Status>([&]() -> Status {
    GtkWindow* window = GTK_WINDOW(window_);
    GdkMonitor* monitor = compat::monitor_of(window);
    if (!monitor) return fail("no monitor to centre the window on");
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    // A size just asked for counts, though the window manager has not
    // carried it out yet.
    if (requested_size_) std::tie(width, height) = *requested_size_;
    int frame_width = 0, frame_height = 0;
    if (GdkWindow* surface = gtk_widget_get_window(window_)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(surface, &frame);
      frame_width = std::max(0, frame.width - gdk_window_get_width(surface));
      frame_height = std::max(0, frame.height - gdk_window_get_height(surface));
    }
    const int x = area.x + std::max(0, (area.width - width - frame_width) / 2);
    const int y = area.y + std::max(0, (area.height - height - frame_height) / 2);
    gtk_window_move(window, x, y);
    return {};
  });
}

Result<Document> WebWindow::current_document() {
  return on_ui<Result<Document>>([&]() -> Result<Document> {
    // The committed document, not webkit_web_view_get_uri: that gives the
    // address of a navigation as soon as it starts, while the old page is
    // still shown and still calling.
    if (!committed_) return fail("window " + label_ + ": the address cannot be read");
    return Document{*committed_, document_serial_};
  });
}

Status WebWindow::navigate(const url::Url& address) {
  const std::string href = address.href();
  return on_ui<Status>([&]() -> Status {
    webkit_web_view_load_uri(webview_, href.c_str());
    return {};
  });
}

Status WebWindow::clear_browsing_data() {
  if (ui_->is_ui_thread()) {
    if (!window_) return fail(WINDOW_CLOSED_TEXT);
    return clear_data_on_ui();
  }
  auto completion = ui_->new_completion();
  auto started = on_ui<Status>([&]() -> Status {
    auto app = app_.lock();
    if (!app || !app->website_data()) return fail(LOOP_ENDED_TEXT);
    start_clearing(app->website_data(), completion);
    return {};
  });
  if (!started) return started;
  return completion->wait();
}

Status WebWindow::clear_data_on_ui() {
  auto app = app_.lock();
  if (!app || !app->website_data()) return fail(LOOP_ENDED_TEXT);
  // Asked on the UI thread: the clearing is carried out by other processes
  // that answer through this thread's loop, so the loop goes on meanwhile.
  auto completion = std::make_shared<Completion>();
  start_clearing(app->website_data(), completion);
  while (!completion->finished()) g_main_context_iteration(nullptr, TRUE);
  return completion->wait();
}

Status WebWindow::on_window_event(std::function<void(const WindowEvent&)> listener) {
  if (!listener) return fail("no window-event listener given");
  return on_ui<Status>([&]() -> Status {
    event_listeners_.push_back(std::move(listener));
    return {};
  });
}

Status WebWindow::with_native_webview(std::function<void(NativeWebview&)> action) {
  if (!action) return fail("no action given");
  return on_ui<Status>([&]() -> Status {
    call_guarded(action, native_);
    return {};
  });
}

void WebWindow::run_page_script(const std::string& script) {
  if (webview_) compat::run_script(webview_, script);
}

void WebWindow::destroy() {
  if (window_) gtk_widget_destroy(window_);
}

// ---- signals -----------------------------------------------------------------

void WebWindow::receive_call(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto app = app_.lock();
  if (!app || !webview_) return;
  auto call = read_page_call(value, app->invoke_key());
  if (!call) {
    if (call.error() == CallRejection::Malformed)
      resolver_for(ui_, reply, value).reject("invalid page call");
    return;
  }
  // A call from a document that is gone (its message crossed a newer
  // navigation) is not taken for one of the document now shown.
  const auto claimed = url::parse(call->page_href);
  if (!committed_ || !claimed || !same_origin(*claimed, *committed_)) return;

  IncomingCall incoming{std::move(call->command),
                        std::move(call->payload),
                        Window(shared_from_this()),
                        label_,
                        page_origin(*committed_),
                        resolver_for(ui_, reply, value),
                        Document{*committed_, document_serial_}};
  app->route_call(std::move(incoming));
}

void WebWindow::load_changed(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      navigation_committed_ = false;
      // WebKit's own error page comes as a load of its own; it is part of
      // the failure just reported, not a navigation of its own.
      navigation_reported_ = std::exchange(error_page_expected_, false);
      tls_error_ = false;
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED: {
      navigation_committed_ = true;
      const char* uri = webkit_web_view_get_uri(webview_);
      committed_ = url::parse(uri ? uri : "");
      ++document_serial_;
      // The listeners belonged to the document that was just replaced.
      if (auto app = app_.lock()) app->document_changed(label_);
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      if (!navigation_reported_ && navigation_committed_) report_navigation({true, std::nullopt});
      navigation_reported_ = true;
      break;
  }
}

bool WebWindow::load_failed(const GError* error) {
  // Every failed navigation is reported, also one that failed before it
  // started (a port that WebKit refuses to use, for instance).
  const std::int32_t status = tls_error_ ? web_error::CERTIFICATE_INVALID
                              : error    ? web_error_status(error->domain, error->code)
                                         : web_error::UNKNOWN;
  tls_error_ = false;
  navigation_reported_ = true;
  report_navigation({false, status});
  if (!builtin_error_page_) return true;  // keeps WebKit's own error page away
  // WebKit shows its page for every failure but a cancelled or diverted
  // load.
  error_page_expected_ = status != web_error::OPERATION_CANCELED;
  return false;
}

void WebWindow::tls_failed() { tls_error_ = true; }

void WebWindow::report_navigation(const NavigationCompleted& outcome) {
  const auto handlers = navigation_handlers_;
  for (const auto& handler : handlers) call_guarded(handler, native_, outcome);
}

void WebWindow::send_event(const WindowEvent& event) {
  const auto listeners = event_listeners_;
  for (const auto& listener : listeners) call_guarded(listener, event);
}

void WebWindow::configured(const GdkEventConfigure& event) {
  const std::pair position{event.x, event.y};
  const std::pair size{event.width, event.height};
  const bool moved = position_ && *position_ != position;
  const bool resized = size_ && *size_ != size;
  position_ = position;
  size_ = size;
  if (requested_size_ && *requested_size_ == size) requested_size_.reset();
  if (moved) send_event({WindowEvent::Kind::Moved, false});
  if (resized) send_event({WindowEvent::Kind::Resized, false});
}

void WebWindow::destroyed() {
  const auto keep = shared_from_this();  // the application lets go of it below
  if (content_) {
    if (call_handler_) g_signal_handler_disconnect(content_.get(), call_handler_);
    content_ = {};
  }
  if (webview_) g_signal_handlers_disconnect_by_data(webview_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  window_ = nullptr;
  webview_ = nullptr;
  send_event({WindowEvent::Kind::Destroyed, false});
  navigation_handlers_.clear();
  event_listeners_.clear();
  if (auto app = app_.lock()) app->window_gone(label_);
}

}  // namespace desk::gtk
