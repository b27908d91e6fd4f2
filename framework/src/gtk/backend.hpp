// The GTK 3 + WebKitGTK backend: the application's windows, each a
// GtkWindow holding one WebKitWebView, and the way page calls and events
// travel between the pages and the shared core.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/core.hpp"
#include "gtk/gobject.hpp"
#include "gtk/ui_dispatcher.hpp"

namespace desk::gtk {

class GtkBackend;
class WebWindow;

inline constexpr const char* WINDOW_CLOSED_TEXT = "window closed";

// The native webview of one window, as handed to the program's actions.
class WebWindowNative final : public NativeWebview {
 public:
  explicit WebWindowNative(WebWindow& owner) : owner_(owner) {}
  void set_builtin_error_page_enabled(bool enabled) override;
  Status add_navigation_completed(
      std::function<void(NativeWebview& sender, const NavigationCompleted& args)> handler) override;
  Status navigate_to_string(std::string_view html) override;

 private:
  WebWindow& owner_;
};

class WebWindow final : public WindowBackend, public std::enable_shared_from_this<WebWindow> {
 public:
  // On the UI thread.
  [[nodiscard]] static Result<std::shared_ptr<WebWindow>> create(const std::shared_ptr<GtkBackend>& app,
                                                                 const WindowConfig& config);
  ~WebWindow() override;

  const std::string& label() const override { return label_; }
  Status show() override;
  Status focus() override;
  Status close() override;
  Status maximize() override;
  Status unmaximize() override;
  Status set_fullscreen(bool on) override;
  Status set_decorations(bool on) override;
  Status set_inner_size(double width, double height) override;
  Status center() override;
  Result<Document> current_document() override;
  Status navigate(const url::Url& address) override;
  Status clear_browsing_data() override;
  Status on_window_event(std::function<void(const WindowEvent&)> listener) override;
  Status with_native_webview(std::function<void(NativeWebview&)> action) override;

  // UI thread: runs a script of the framework in the current document.
  void run_page_script(const std::string& script);
  // UI thread: destroys the window (the end of the application).
  void destroy();

 private:
  friend class WebWindowNative;
  WebWindow(std::string label, std::shared_ptr<UiDispatcher> ui, std::weak_ptr<GtkBackend> app);

  // Runs op on the UI thread; a closed window or an ended loop fail it.
  template <class T, class Op>
  T on_ui(Op op);
  Status clear_data_on_ui();

  // Signal handlers (UI thread).
  void receive_call(JSCValue* value, WebKitScriptMessageReply* reply);
  void load_changed(WebKitLoadEvent event);
  bool load_failed(const GError* error);
  void tls_failed();
  void report_navigation(const NavigationCompleted& outcome);
  void send_event(const WindowEvent& event);
  void configured(const GdkEventConfigure& event);
  void destroyed();

  const std::string label_;
  const std::shared_ptr<UiDispatcher> ui_;
  const std::weak_ptr<GtkBackend> app_;

  // UI thread only from here on.
  GtkWidget* window_ = nullptr;  // alive until "destroy"
  WebKitWebView* webview_ = nullptr;
  GRef<WebKitUserContentManager> content_;
  gulong call_handler_ = 0;
  WebWindowNative native_{*this};
  bool builtin_error_page_ = true;
  std::vector<std::function<void(NativeWebview&, const NavigationCompleted&)>> navigation_handlers_;
  std::vector<std::function<void(const WindowEvent&)>> event_listeners_;
  // The document shown: its committed address (empty when that does not
  // parse) and its serial. Until the first commit a webview shows the empty
  // document.
  std::optional<url::Url> committed_ = url::parse("about:blank");
  std::uint64_t document_serial_ = 0;
  bool navigation_committed_ = false;
  bool navigation_reported_ = true;
  bool tls_error_ = false;
  bool error_page_expected_ = false;
  std::optional<std::pair<int, int>> position_, size_;
  std::optional<std::pair<int, int>> requested_size_;  // asked for, not yet configured
};

class GtkBackend final : public AppBackend, public std::enable_shared_from_this<GtkBackend> {
 public:
  struct Native {
    GRef<WebKitWebContext> context;
    GRef<WebKitWebsiteDataManager> data;
    GRef<GdkPixbuf> icon;  // the default window icon, or empty
  };
  GtkBackend(std::shared_ptr<UiDispatcher> ui, Native native, std::vector<std::string> page_scripts,
             std::string invoke_key, std::weak_ptr<AppCore> core);
  ~GtkBackend() override;

  std::optional<Window> get_window(std::string_view label) override;
  Result<Window> build_window(WindowConfig config) override;
  void deliver_event(const std::string& webview_label, std::string_view event, const Json& payload,
                     const std::vector<std::uint64_t>& handler_ids) override;
  bool request_exit(int code) override;
  void run_on_ui(std::function<void()> fn) override;
  bool is_ui_thread() const override;

  // The event loop, on the UI thread. Returns the exit code.
  int run_loop(const SetupFn& setup);
  // UI thread, at the end: windows destroyed, WebKit objects let go.
  void release();

  // For the windows (UI thread).
  [[nodiscard]] const std::shared_ptr<UiDispatcher>& ui() const { return ui_; }
  [[nodiscard]] WebKitWebContext* web_context() const { return native_.context.get(); }
  [[nodiscard]] WebKitWebsiteDataManager* website_data() const { return native_.data.get(); }
  [[nodiscard]] GdkPixbuf* default_icon() const { return native_.icon.get(); }
  [[nodiscard]] const std::vector<std::string>& page_scripts() const { return page_scripts_; }
  [[nodiscard]] const std::string& invoke_key() const { return invoke_key_; }
  void route_call(IncomingCall call);
  void document_changed(const std::string& label);
  void window_gone(const std::string& label);

 private:
  enum class LoopState { NotStarted, Running, Ended };
  void quit(int code);
  static void settle();

  const std::shared_ptr<UiDispatcher> ui_;
  Native native_;
  const std::vector<std::string> page_scripts_;  // with the run's key in place
  const std::string invoke_key_;
  const std::weak_ptr<AppCore> core_;
  GMainLoop* loop_ = nullptr;
  guint setup_source_ = 0;  // UI thread

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;
  LoopState loop_state_ = LoopState::NotStarted;
  std::optional<int> exit_code_;
};

}  // namespace desk::gtk
