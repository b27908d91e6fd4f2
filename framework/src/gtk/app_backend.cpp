#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "gtk/backend.hpp"
#include "gtk/bridge.hpp"

namespace desk::gtk {

GtkBackend::GtkBackend(std::shared_ptr<UiDispatcher> ui, Native native, std::vector<std::string> page_scripts,
                       std::string invoke_key, std::weak_ptr<AppCore> core)
    : ui_(std::move(ui)),
      native_(std::move(native)),
      page_scripts_(std::move(page_scripts)),
      invoke_key_(std::move(invoke_key)),
      core_(std::move(core)),
      loop_(g_main_loop_new(nullptr, FALSE)) {}

GtkBackend::~GtkBackend() {
  // Nothing of GTK may be let go off the UI thread; release() has done it
  // there. What is still held here belongs to a backend that never ran.
  if (ui_->is_ui_thread()) {
    g_main_loop_unref(loop_);
  } else {
    (void)native_.context.release();
    (void)native_.data.release();
    (void)native_.icon.release();
  }
}

std::optional<Window> GtkBackend::get_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  return Window(found->second);
}

Result<Window> GtkBackend::build_window(WindowConfig config) {
  std::optional<Result<Window>> built;
  const bool ran = ui_->run_and_wait([&] {
    if (!native_.context) {
      built.emplace(fail(LOOP_ENDED_TEXT));
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (windows_.contains(config.label)) {
        built.emplace(fail("a window labelled \"" + config.label + "\" already exists"));
        return;
      }
    }
    auto window = WebWindow::create(shared_from_this(), config);
    if (!window) {
      built.emplace(fail(window.error()));
      return;
    }
    {
      std::lock_guard lock(mutex_);
      windows_.emplace(config.label, *window);
    }
    built.emplace(Window(*window));
  });
  if (!ran) return fail(LOOP_ENDED_TEXT);
  if (!built) return fail("window " + config.label + " cannot be built");
  return std::move(*built);
}

void GtkBackend::deliver_event(const std::string& webview_label, std::string_view event, const Json& payload,
                               const std::vector<std::uint64_t>& handler_ids) {
  std::string script = event_script(event, payload, handler_ids);
  (void)ui_->post([self = shared_from_this(), label = webview_label, script = std::move(script)] {
    std::shared_ptr<WebWindow> window;
    {
      std::lock_guard lock(self->mutex_);
      const auto found = self->windows_.find(label);
      if (found != self->windows_.end()) window = found->second;
    }
    if (window) window->run_page_script(script);
  });
}

bool GtkBackend::request_exit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (loop_state_ == LoopState::Ended) return false;
  }
  return ui_->post([self = shared_from_this(), code] { self->quit(code); });
}

void GtkBackend::quit(int code) {
  std::lock_guard lock(mutex_);
  if (loop_state_ == LoopState::Ended) return;
  if (!exit_code_) exit_code_ = code;
  // Before the loop runs there is nothing to stop yet: run_loop sees the
  // code and does not start it.
  if (loop_state_ == LoopState::Running) g_main_loop_quit(loop_);
}

void GtkBackend::run_on_ui(std::function<void()> fn) { (void)ui_->run_and_wait(std::move(fn)); }

bool GtkBackend::is_ui_thread() const { return ui_->is_ui_thread(); }

int GtkBackend::run_loop(const SetupFn& setup) {
  std::optional<int> asked_before;
  {
    std::lock_guard lock(mutex_);
    if (loop_state_ != LoopState::NotStarted) return exit_code_.value_or(0);
    asked_before = exit_code_;
    loop_state_ = asked_before ? LoopState::Ended : LoopState::Running;
  }
  // An exit asked on this thread before the run: the loop never starts.
  if (asked_before) {
    ui_->shut_down();
    return *asked_before;
  }

  // The set-up step, once, as soon as the loop turns.
  struct SetupCall {
    GtkBackend* backend;
    const SetupFn* setup;
  };
  setup_source_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        const auto* step = static_cast<SetupCall*>(data);
        step->backend->setup_source_ = 0;
        auto core = step->backend->core_.lock();
        if (!core || !*step->setup) return G_SOURCE_REMOVE;
        App app = core->app();
        Status outcome;
        try {
          outcome = (*step->setup)(app);
        } catch (const std::exception& error) {
          outcome = fail(std::string("set-up failed: ") + error.what());
        } catch (...) {
          outcome = fail("set-up failed");
        }
        if (!outcome) {
          // A failed set-up is fatal for the whole program.
          std::fprintf(stderr, "%s\n", outcome.error().c_str());
          std::fflush(nullptr);
          std::_Exit(101);
        }
        return G_SOURCE_REMOVE;
      },
      new SetupCall{this, &setup}, [](gpointer data) { delete static_cast<SetupCall*>(data); });

  g_main_loop_run(loop_);
  // An exit asked before the loop first turned ends it before the set-up.
  if (setup_source_) g_source_remove(std::exchange(setup_source_, 0));

  {
    std::lock_guard lock(mutex_);
    loop_state_ = LoopState::Ended;
  }
  ui_->shut_down();
  return exit_code_.value_or(0);
}

void GtkBackend::release() {
  std::vector<std::shared_ptr<WebWindow>> open;
  {
    std::lock_guard lock(mutex_);
    loop_state_ = LoopState::Ended;
    for (auto& [label, window] : windows_) open.push_back(window);
  }
  for (const auto& window : open) window->destroy();
  // WebKit finishes a webview's teardown (and lets its processes go) from
  // the loop; give it the turns it asks for, then drop the context.
  settle();
  native_ = Native{};
  settle();
}

void GtkBackend::settle() {
  for (int turn = 0; turn < 1000 && g_main_context_pending(nullptr); ++turn) g_main_context_iteration(nullptr, FALSE);
}

void GtkBackend::route_call(IncomingCall call) {
  if (auto core = core_.lock()) core->route_call(std::move(call));
}

void GtkBackend::document_changed(const std::string& label) {
  if (auto core = core_.lock()) core->forget_listeners(label);
}

void GtkBackend::window_gone(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    last = windows_.empty() && loop_state_ == LoopState::Running;
  }
  // The application ends with its last window.
  if (last) quit(0);
}

}  // namespace desk::gtk
