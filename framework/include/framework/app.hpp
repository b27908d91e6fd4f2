// The application: windows by label, state by type, events to pages, exit,
// and the way onto the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/context.hpp"
#include "framework/result.hpp"
#include "framework/runtime.hpp"
#include "framework/window.hpp"

namespace desk {

// What a backend implements for the application.
class AppBackend {
 public:
  virtual ~AppBackend() = default;
  [[nodiscard]] virtual std::optional<Window> get_window(std::string_view label) = 0;
  [[nodiscard]] virtual Result<Window> build_window(WindowConfig config) = 0;
  // Delivers an event to the listeners of one webview's current document.
  virtual void deliver_event(const std::string& webview_label, std::string_view event,
                             const Json& payload, const std::vector<std::uint64_t>& handler_ids) = 0;
  // Asks the event loop to end with the code; false when it no longer runs.
  virtual bool request_exit(int code) = 0;
  // Runs fn on the UI thread and waits for it; inline when already there.
  virtual void run_on_ui(std::function<void()> fn) = 0;
  [[nodiscard]] virtual bool is_ui_thread() const = 0;
  // Told of every event before its delivery (target: the webview label of an
  // emit_to, empty for an emit to all); a failure ends the emit with its
  // text. A backend with no use for it keeps this one.
  virtual Status before_emit(std::optional<std::string_view> /*target*/, std::string_view /*event*/,
                             const Json& /*payload*/) {
    return {};
  }
};

class AppCore;  // the shared part: context, state, runtime, event listeners

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Application state by type; a second value of a type changes nothing
  // (false).
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_any(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  [[nodiscard]] std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(std::type_index(typeid(T))));
  }

  [[nodiscard]] std::optional<Window> get_window(std::string_view label) const;
  [[nodiscard]] Result<Window> build_window(WindowConfig config) const;
  // Delivers the event to every listener of that name in every page.
  Status emit(std::string_view event, const Json& payload) const;
  // Ends the event loop with the code, from any thread; false when the loop
  // no longer exists.
  bool exit(int code) const;
  void run_on_ui(std::function<void()> fn) const;
  [[nodiscard]] bool is_ui_thread() const;
  [[nodiscard]] TaskRuntime& runtime() const;
  [[nodiscard]] const Context& context() const;

  [[nodiscard]] const std::shared_ptr<AppCore>& core() const { return core_; }

 private:
  bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
  [[nodiscard]] std::shared_ptr<void> state_any(std::type_index type) const;
  std::shared_ptr<AppCore> core_;
};

}  // namespace desk
