// Windows and their webviews. A Window is a cheap handle; every operation may
// be called from any thread (the framework carries it out on the UI thread)
// and answers success or a failure with a display text. An operation on a
// window that has been closed fails; it never crashes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "framework/native.hpp"
#include "framework/result.hpp"
#include "url/url.hpp"

namespace desk {

// An application page: a path served from the embedded assets under the
// framework's local origin ("index.html").
struct AppPage {
  std::string path;
  friend bool operator==(const AppPage&, const AppPage&) = default;
};
using WebviewUrl = std::variant<AppPage, url::Url>;

struct WindowConfig {
  std::string label;
  WebviewUrl url = AppPage{"index.html"};
  std::string title;
  double width = 800;  // inner size in logical pixels (the restored size)
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool visible = true;
  bool maximized = false;
  bool focused = true;          // the window takes the focus at creation
  bool webview_focused = true;  // and its webview takes the keyboard focus
  // One script run at the start of every top-level document, before the
  // page's own scripts; frames do not get it.
  std::optional<std::string> init_script;
  friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

// One document of a window's webview: the address it was committed with and
// its place in the window's sequence of documents. Every commit takes the
// next number, so two reads with the same number speak of the same document,
// and a call carries the one it came from.
struct Document {
  url::Url address;
  std::uint64_t serial = 0;
  friend bool operator==(const Document&, const Document&) = default;
};

struct WindowEvent {
  enum class Kind { Focused, Moved, Resized, CloseRequested, Destroyed };
  Kind kind = Kind::Focused;
  bool focused = false;  // for Focused: gained (true) or lost (false)
};

// What a backend implements for one window (with its one webview).
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  [[nodiscard]] virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status focus() = 0;
  virtual Status close() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status set_fullscreen(bool on) = 0;
  virtual Status set_decorations(bool on) = 0;
  virtual Status set_inner_size(double width, double height) = 0;
  virtual Status center() = 0;
  // The document the webview shows: the last one committed, never the
  // address of a navigation still under way.
  [[nodiscard]] virtual Result<Document> current_document() = 0;
  virtual Status navigate(const url::Url& address) = 0;
  virtual Status clear_browsing_data() = 0;
  virtual Status on_window_event(std::function<void(const WindowEvent&)> listener) = 0;
  // Runs the action on the UI thread with the window's native webview.
  virtual Status with_native_webview(std::function<void(NativeWebview&)> action) = 0;
};

class Window {
 public:
  explicit Window(std::shared_ptr<WindowBackend> backend) : backend_(std::move(backend)) {}

  [[nodiscard]] const std::string& label() const { return backend_->label(); }
  Status show() const { return backend_->show(); }
  Status focus() const { return backend_->focus(); }
  Status close() const { return backend_->close(); }
  Status maximize() const { return backend_->maximize(); }
  Status unmaximize() const { return backend_->unmaximize(); }
  Status set_fullscreen(bool on) const { return backend_->set_fullscreen(on); }
  Status set_decorations(bool on) const { return backend_->set_decorations(on); }
  Status set_inner_size(double width, double height) const { return backend_->set_inner_size(width, height); }
  Status center() const { return backend_->center(); }
  [[nodiscard]] Result<Document> current_document() const { return backend_->current_document(); }
  // The address of the document shown (see current_document).
  [[nodiscard]] Result<url::Url> current_url() const {
    auto document = backend_->current_document();
    if (!document) return fail(std::move(document).error());
    return std::move(document->address);
  }
  Status navigate(const url::Url& address) const { return backend_->navigate(address); }
  Status clear_browsing_data() const { return backend_->clear_browsing_data(); }
  Status on_window_event(std::function<void(const WindowEvent&)> listener) const {
    return backend_->on_window_event(std::move(listener));
  }
  Status with_native_webview(std::function<void(NativeWebview&)> action) const {
    return backend_->with_native_webview(std::move(action));
  }

  [[nodiscard]] const std::shared_ptr<WindowBackend>& backend() const { return backend_; }

 private:
  std::shared_ptr<WindowBackend> backend_;
};

}  // namespace desk
