// An in-memory backend with the framework's interfaces, for testing commands
// without a display: windows that record every operation, scripted current
// addresses, injectable failures, a recording resolver and event sink.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "framework/invoke.hpp"

namespace desk::testing {

class FakeNativeWebview;

class FakeWindow : public WindowBackend {
 public:
  FakeWindow(std::string label, std::optional<url::Url> address);
  ~FakeWindow() override;

  // WindowBackend
  const std::string& label() const override;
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
  // The address of the document shown, as Window::current_url gives it.
  Result<url::Url> current_url();
  Status navigate(const url::Url& address) override;
  Status clear_browsing_data() override;
  Status on_window_event(std::function<void(const WindowEvent&)> listener) override;
  Status with_native_webview(std::function<void(NativeWebview&)> action) override;

  // Every operation in order: "show", "focus", "close", "maximize",
  // "unmaximize", "fullscreen on", "fullscreen off", "decorations on",
  // "decorations off", "size 1280x800", "center", "current_url" (a read of
  // the current document), "navigate <href>", "clear_browsing_data",
  // "on_window_event", "with_native_webview".
  // Sizes are written in the shortest form that reads back the same double
  // ("size 1280x800", "size 640.5x480"). An operation is recorded also when it
  // fails; once the window is closed every operation fails with "window
  // closed".
  [[nodiscard]] std::vector<std::string> ops() const;
  void clear_ops();
  // The named operation ("show", "size", "navigate", …: the first word of
  // its record) fails with the text from now on.
  void fail(std::string op, std::string text);
  // A navigation commits at once: navigate and set_current_url each show a
  // new document with the next serial.
  void set_current_url(std::optional<url::Url> address);  // empty: cannot be read
  // The document shown, read without being recorded; empty when its
  // address cannot be read.
  [[nodiscard]] std::optional<Document> document() const;

  // The window's state as the operations left it.
  struct State {
    bool visible = true, focused = false, maximized = false, fullscreen = false;
    bool decorated = true, closed = false;
    double width = 0, height = 0;
    bool browsing_data_cleared = false;
  };
  [[nodiscard]] State state() const;
  void set_state(const State& s);

  // Delivers an event to the registered listeners.
  void send_event(const WindowEvent& event);
  [[nodiscard]] FakeNativeWebview& native();

 private:
  Status record(std::string op, std::string detail = {});
  mutable std::mutex mutex_;
  std::string label_;
  std::optional<url::Url> address_;
  std::uint64_t document_serial_ = 0;
  State state_;
  std::vector<std::string> ops_;
  std::map<std::string, std::string> failures_;
  std::vector<std::function<void(const WindowEvent&)>> listeners_;
  std::unique_ptr<FakeNativeWebview> native_;
};

class FakeNativeWebview : public NativeWebview {
 public:
  void set_builtin_error_page_enabled(bool enabled) override;
  Status add_navigation_completed(
      std::function<void(NativeWebview&, const NavigationCompleted&)> handler) override;
  Status navigate_to_string(std::string_view html) override;

  // Raises a navigation outcome to the handlers.
  void complete_navigation(const NavigationCompleted& args);
  std::optional<bool> builtin_error_page_enabled;
  std::vector<std::string> shown_html;  // every navigate_to_string
  std::size_t handler_count() const { return handlers_.size(); }

 private:
  std::vector<std::function<void(NativeWebview&, const NavigationCompleted&)>> handlers_;
};

struct Emitted {
  std::string event;
  Json payload;
  std::optional<std::string> target;  // the webview label of an emit_to
};

// One event as the backend handed it to a webview's listeners.
struct Delivered {
  std::string webview_label;
  std::string event;
  Json payload;
  std::vector<std::uint64_t> handler_ids;
};

class RecordingResolver;

class FakeApp {
 public:
  explicit FakeApp(Context context = {});
  // With the program's command handler, for calls routed through invoke.
  FakeApp(Context context, CommandHandler handler);
  ~FakeApp();

  [[nodiscard]] App app() const;
  // Adds a window as if the program had built it.
  std::shared_ptr<FakeWindow> add_window(std::string label, std::optional<url::Url> address);
  [[nodiscard]] std::shared_ptr<FakeWindow> window(std::string_view label) const;
  // Every window the program built through build_window, in order. A built
  // window starts with the state its configuration asks for; one on an
  // external address reports that address, one on an application page has
  // no readable address until set_current_url gives it one.
  [[nodiscard]] std::vector<WindowConfig> built_windows() const;
  void fail_build_window(std::string text);

  [[nodiscard]] std::vector<Emitted> emitted() const;
  void fail_emit(std::string text);
  [[nodiscard]] std::optional<int> exit_code() const;  // the first exit request
  // Waits until exit was asked or the time passed.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) const;
  void set_loop_gone(bool gone);  // exit requests then answer false

  // Every delivery of an event to a listening webview, in order.
  [[nodiscard]] std::vector<Delivered> delivered() const;

  // A page call from the window's webview (labelled as the window) that
  // arrived with the right invoke key: the whole route the framework gives
  // it, the access check of the context's table included.
  void invoke(const std::shared_ptr<FakeWindow>& window, std::string command, Json payload,
              acl::PageOrigin origin, RecordingResolver& recorder) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

struct Answer {
  bool ok = false;
  Json value;  // the result, or the rejection text as a JSON string
};

class RecordingResolver {
 public:
  RecordingResolver();
  [[nodiscard]] Resolver resolver();
  // The first answer, waiting up to the timeout for it.
  [[nodiscard]] std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  [[nodiscard]] int answer_count() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// A call as the framework would hand it to the command handler, made by the
// document the window shows now.
[[nodiscard]] InvokeCall make_call(const App& app, std::shared_ptr<FakeWindow> window,
                                   std::string command, Json payload, RecordingResolver& recorder);

}  // namespace desk::testing
