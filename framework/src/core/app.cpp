// The application handle: a thin view of the shared core and its backend.
#include "framework/app.hpp"

#include "framework/core.hpp"

namespace desk {

std::optional<Window> App::get_window(std::string_view label) const { return core_->backend().get_window(label); }

Result<Window> App::build_window(WindowConfig config) const { return core_->backend().build_window(std::move(config)); }

Status App::emit(std::string_view event, const Json& payload) const { return core_->emit(event, payload); }

bool App::exit(int code) const { return core_->backend().request_exit(code); }

void App::run_on_ui(std::function<void()> fn) const { core_->backend().run_on_ui(std::move(fn)); }

bool App::is_ui_thread() const { return core_->backend().is_ui_thread(); }

TaskRuntime& App::runtime() const { return core_->runtime(); }

const Context& App::context() const { return core_->context(); }

bool App::manage_any(std::type_index type, std::shared_ptr<void> value) const {
  return core_->manage(type, std::move(value));
}

std::shared_ptr<void> App::state_any(std::type_index type) const { return core_->state(type); }

}  // namespace desk
