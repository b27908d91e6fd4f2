// The in-memory backend: every operation is recorded and answered at once on
// the calling thread.
#include "framework/testing/fake.hpp"

#include <array>
#include <charconv>
#include <thread>
#include <utility>

#include "framework/core.hpp"

namespace desk::testing {

namespace {

// The shortest text that reads back as the same double: "1280", "640.5".
std::string number_text(double value) {
  std::array<char, 32> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc{}) return "?";
  return std::string(buffer.data(), end);
}

}  // namespace

// ---- FakeWindow -------------------------------------------------------------

FakeWindow::FakeWindow(std::string label, std::optional<url::Url> address)
    : label_(std::move(label)), address_(std::move(address)), native_(std::make_unique<FakeNativeWebview>()) {}

FakeWindow::~FakeWindow() = default;

const std::string& FakeWindow::label() const { return label_; }

Status FakeWindow::record(std::string op, std::string detail) {
  // Called with mutex_ held.
  ops_.push_back(detail.empty() ? op : op + " " + detail);
  if (state_.closed) return desk::fail("window closed");
  if (const auto found = failures_.find(op); found != failures_.end()) return desk::fail(found->second);
  return {};
}

Status FakeWindow::show() {
  std::lock_guard lock(mutex_);
  PLATFORM_TRY_STATUS(record("show"));
  state_.visible = true;
  return {};
}

Status FakeWindow::focus() {
  std::lock_guard lock(mutex_);
  PLATFORM_TRY_STATUS(record("focus"));
  state_.focused = true;
  return {};
}

Status FakeWindow::close() {
  std::lock_guard lock(mutex_);
  PLATFORM_TRY_STATUS(record("close"));
  state_.closed = true;
  state_.visible = false;
  state_.focused = false;
  return {};
}

Status FakeWindow::maximize() {
  std::lock_guard lock(mutex_);
  PLATFORM_TRY_STATUS(record("maximize"));
  state_.maximized = true;
  return {};
}

Status FakeWindow::unmaximize() {
  std::lock_guard lock(mutex_);
  PLATFORM_TRY_STATUS(record("unmaximize"));
  state_.maximized = false;
  return {};
}

Status FakeWindow::set_fullscreen(bool on) {
  std::lock_guard lock(mutex_);
  PLATFORM_TRY_STATUS(record("fullscreen", on ? "on" : "off"));
  state_.fullscreen = on;
  return {};
}

Status FakeWindow::set_decorations(bool on) {
  std::lock_guard lock(mutex_);
  PLATFORM_TRY_STATUS(record("decorations", on ? "on" : "off"));
  state_.decorated = on;
  return {};
}

Status FakeWindow::set_inner_size(double width, double height) {
  std::lock_guard lock(mutex_);
  PLATFORM_TRY_STATUS(record("size", number_text(width) + "x" + number_text(height)));
  state_.width = width;
  state_.height = height;
  return {};
}

Status FakeWindow::center() {
  std::lock_guard lock(mutex_);
  return record("center");
}

Result<Document> FakeWindow::current_document() {
  std::lock_guard lock(mutex_);
  PLATFORM_TRY_STATUS(record("current_url"));
  if (!address_) return desk::fail("the window's address cannot be read");
  return Document{*address_, document_serial_};
}

Result<url::Url> FakeWindow::current_url() {
  auto document = current_document();
  if (!document) return desk::fail(std::move(document).error());
  return std::move(document->address);
}

Status FakeWindow::navigate(const url::Url& address) {
  std::lock_guard lock(mutex_);
  PLATFORM_TRY_STATUS(record("navigate", address.href()));
  address_ = address;
  ++document_serial_;
  return {};
}

Status FakeWindow::clear_browsing_data() {
  std::lock_guard lock(mutex_);
  PLATFORM_TRY_STATUS(record("clear_browsing_data"));
  state_.browsing_data_cleared = true;
  return {};
}

Status FakeWindow::on_window_event(std::function<void(const WindowEvent&)> listener) {
  std::lock_guard lock(mutex_);
  PLATFORM_TRY_STATUS(record("on_window_event"));
  listeners_.push_back(std::move(listener));
  return {};
}

Status FakeWindow::with_native_webview(std::function<void(NativeWebview&)> action) {
  {
    std::lock_guard lock(mutex_);
    PLATFORM_TRY_STATUS(record("with_native_webview"));
  }
  // Outside the lock: the action may well work on the window again.
  if (action) action(*native_);
  return {};
}

std::vector<std::string> FakeWindow::ops() const {
  std::lock_guard lock(mutex_);
  return ops_;
}

void FakeWindow::clear_ops() {
  std::lock_guard lock(mutex_);
  ops_.clear();
}

void FakeWindow::fail(std::string op, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[std::move(op)] = std::move(text);
}

void FakeWindow::set_current_url(std::optional<url::Url> address) {
  std::lock_guard lock(mutex_);
  address_ = std::move(address);
  ++document_serial_;
}

std::optional<Document> FakeWindow::document() const {
  std::lock_guard lock(mutex_);
  if (!address_) return std::nullopt;
  return Document{*address_, document_serial_};
}

FakeWindow::State FakeWindow::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void FakeWindow::set_state(const State& s) {
  std::lock_guard lock(mutex_);
  state_ = s;
}

void FakeWindow::send_event(const WindowEvent& event) {
  std::vector<std::function<void(const WindowEvent&)>> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) {
    if (listener) listener(event);
  }
}

FakeNativeWebview& FakeWindow::native() { return *native_; }

// ---- FakeNativeWebview ------------------------------------------------------

void FakeNativeWebview::set_builtin_error_page_enabled(bool enabled) { builtin_error_page_enabled = enabled; }

Status FakeNativeWebview::add_navigation_completed(
    std::function<void(NativeWebview&, const NavigationCompleted&)> handler) {
  handlers_.push_back(std::move(handler));
  return {};
}

Status FakeNativeWebview::navigate_to_string(std::string_view html) {
  shown_html.emplace_back(html);
  return {};
}

void FakeNativeWebview::complete_navigation(const NavigationCompleted& args) {
  // A copy: a handler may add another one.
  const auto handlers = handlers_;
  for (const auto& handler : handlers) {
    if (handler) handler(*this, args);
  }
}

// ---- FakeApp ----------------------------------------------------------------

namespace {

class FakeBackend : public AppBackend {
 public:
  std::optional<Window> get_window(std::string_view label) override {
    std::lock_guard lock(mutex);
    const auto found = windows.find(label);
    if (found == windows.end() || found->second->state().closed) return std::nullopt;
    return Window(found->second);
  }

  Result<Window> build_window(WindowConfig config) override {
    std::lock_guard lock(mutex);
    if (build_failure) return fail(*build_failure);
    if (const auto found = windows.find(config.label); found != windows.end() && !found->second->state().closed)
      return fail("a window with the label " + config.label + " already exists");
    std::optional<url::Url> address;
    if (const auto* external = std::get_if<url::Url>(&config.url)) address = *external;
    auto window = std::make_shared<FakeWindow>(config.label, address);
    FakeWindow::State state;
    state.visible = config.visible;
    state.maximized = config.maximized;
    state.focused = config.focused;
    state.width = config.width;
    state.height = config.height;
    window->set_state(state);
    windows.insert_or_assign(config.label, window);
    built.push_back(std::move(config));
    return Window(std::move(window));
  }

  void deliver_event(const std::string& webview_label, std::string_view event, const Json& payload,
                     const std::vector<std::uint64_t>& handler_ids) override {
    std::lock_guard lock(mutex);
    delivered.push_back({webview_label, std::string(event), payload, handler_ids});
  }

  Status before_emit(std::optional<std::string_view> target, std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex);
    if (emit_failure) return fail(*emit_failure);
    emitted.push_back({std::string(event), payload,
                       target ? std::optional<std::string>(std::string(*target)) : std::nullopt});
    return {};
  }

  bool request_exit(int code) override {
    {
      std::lock_guard lock(mutex);
      if (loop_gone) return false;
      if (!exit_code) exit_code = code;
    }
    exit_asked.notify_all();
    return true;
  }

  void run_on_ui(std::function<void()> fn) override {
    if (fn) fn();
  }

  bool is_ui_thread() const override { return std::this_thread::get_id() == ui_thread; }

  mutable std::mutex mutex;
  std::condition_variable exit_asked;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
  std::vector<WindowConfig> built;
  std::optional<std::string> build_failure;
  std::vector<Emitted> emitted;
  std::vector<Delivered> delivered;
  std::optional<std::string> emit_failure;
  std::optional<int> exit_code;
  bool loop_gone = false;
  std::thread::id ui_thread = std::this_thread::get_id();
};

}  // namespace

struct FakeApp::Impl {
  std::shared_ptr<AppCore> core;
  std::shared_ptr<FakeBackend> backend;
};

FakeApp::FakeApp(Context context) : FakeApp(std::move(context), CommandHandler{}) {}

FakeApp::FakeApp(Context context, CommandHandler handler) : impl_(std::make_shared<Impl>()) {
  impl_->core = std::make_shared<AppCore>(std::move(context), std::move(handler));
  impl_->backend = std::make_shared<FakeBackend>();
  impl_->core->attach_backend(impl_->backend);
}

FakeApp::~FakeApp() = default;

App FakeApp::app() const { return impl_->core->app(); }

std::shared_ptr<FakeWindow> FakeApp::add_window(std::string label, std::optional<url::Url> address) {
  auto window = std::make_shared<FakeWindow>(label, std::move(address));
  std::lock_guard lock(impl_->backend->mutex);
  impl_->backend->windows.insert_or_assign(std::move(label), window);
  return window;
}

std::shared_ptr<FakeWindow> FakeApp::window(std::string_view label) const {
  std::lock_guard lock(impl_->backend->mutex);
  const auto found = impl_->backend->windows.find(label);
  return found == impl_->backend->windows.end() ? nullptr : found->second;
}

std::vector<WindowConfig> FakeApp::built_windows() const {
  std::lock_guard lock(impl_->backend->mutex);
  return impl_->backend->built;
}

void FakeApp::fail_build_window(std::string text) {
  std::lock_guard lock(impl_->backend->mutex);
  impl_->backend->build_failure = std::move(text);
}

std::vector<Emitted> FakeApp::emitted() const {
  std::lock_guard lock(impl_->backend->mutex);
  return impl_->backend->emitted;
}

void FakeApp::fail_emit(std::string text) {
  std::lock_guard lock(impl_->backend->mutex);
  impl_->backend->emit_failure = std::move(text);
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(impl_->backend->mutex);
  return impl_->backend->exit_code;
}

std::optional<int> FakeApp::wait_for_exit(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->backend->mutex);
  impl_->backend->exit_asked.wait_for(lock, timeout, [this] { return impl_->backend->exit_code.has_value(); });
  return impl_->backend->exit_code;
}

void FakeApp::set_loop_gone(bool gone) {
  std::lock_guard lock(impl_->backend->mutex);
  impl_->backend->loop_gone = gone;
}

std::vector<Delivered> FakeApp::delivered() const {
  std::lock_guard lock(impl_->backend->mutex);
  return impl_->backend->delivered;
}

void FakeApp::invoke(const std::shared_ptr<FakeWindow>& window, std::string command, Json payload,
                     acl::PageOrigin origin, RecordingResolver& recorder) const {
  impl_->core->route_call(
      IncomingCall{std::move(command), std::move(payload), Window(window), window->label(), std::move(origin),
                   recorder.resolver(), window->document()});
}

// ---- RecordingResolver ------------------------------------------------------

struct RecordingResolver::Shared {
  mutable std::mutex mutex;
  std::condition_variable answered;
  std::vector<Answer> answers;
};

RecordingResolver::RecordingResolver() : shared_(std::make_shared<Shared>()) {}

Resolver RecordingResolver::resolver() {
  return Resolver([shared = shared_](bool ok, Json value) {
    {
      std::lock_guard lock(shared->mutex);
      shared->answers.push_back({ok, std::move(value)});
    }
    shared->answered.notify_all();
  });
}

std::optional<Answer> RecordingResolver::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  if (!shared_->answered.wait_for(lock, timeout, [this] { return !shared_->answers.empty(); })) return std::nullopt;
  return shared_->answers.front();
}

int RecordingResolver::answer_count() const {
  std::lock_guard lock(shared_->mutex);
  return static_cast<int>(shared_->answers.size());
}

InvokeCall make_call(const App& app, std::shared_ptr<FakeWindow> window, std::string command, Json payload,
                     RecordingResolver& recorder) {
  std::string label = window->label();
  std::optional<Document> document = window->document();
  return InvokeCall{std::move(command), std::move(payload), Window(std::move(window)), std::move(document),
                    std::move(label), app, recorder.resolver()};
}

}  // namespace desk::testing
