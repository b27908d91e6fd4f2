// The shared core: state, listeners, events, and the route of every page call
// (access check, the framework's own commands, the program's handler).
#include "framework/core.hpp"

#include <exception>
#include <utility>
#include <vector>

namespace desk {

AppCore::AppCore(Context context, CommandHandler handler)
    : context_(std::move(context)), handler_(std::move(handler)), runtime_(std::make_unique<TaskRuntime>()) {}

AppCore::~AppCore() = default;

void AppCore::attach_backend(std::shared_ptr<AppBackend> backend) { backend_ = std::move(backend); }

AppBackend& AppCore::backend() const { return *backend_; }

bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  return state_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppCore::state(std::type_index type) const {
  std::lock_guard lock(mutex_);
  const auto found = state_.find(type);
  return found == state_.end() ? nullptr : found->second;
}

void AppCore::listen(const std::string& webview_label, const std::string& event, std::uint64_t handler_id) {
  std::lock_guard lock(mutex_);
  listeners_[webview_label][event].insert(handler_id);
}

void AppCore::unlisten(const std::string& webview_label, const std::string& event, std::uint64_t handler_id) {
  std::lock_guard lock(mutex_);
  const auto webview = listeners_.find(webview_label);
  if (webview == listeners_.end()) return;
  const auto handlers = webview->second.find(event);
  if (handlers == webview->second.end()) return;
  handlers->second.erase(handler_id);
  if (handlers->second.empty()) webview->second.erase(handlers);
  if (webview->second.empty()) listeners_.erase(webview);
}

void AppCore::forget_listeners(const std::string& webview_label) {
  std::lock_guard lock(mutex_);
  listeners_.erase(webview_label);
}

namespace {

struct Delivery {
  std::string webview_label;
  std::vector<std::uint64_t> handler_ids;
};

// A payload that cannot be written as JSON text (a string that is not UTF-8)
// would fail in the middle of a delivery; it fails the emit before any.
Status check_payload(const Json& payload) {
  try {
    (void)payload.dump();
  } catch (const std::exception& error) {
    return fail(std::string("event payload cannot be sent: ") + error.what());
  }
  return {};
}

}  // namespace

Status AppCore::emit(std::string_view event, const Json& payload) {
  PLATFORM_TRY_STATUS(check_payload(payload));
  PLATFORM_TRY_STATUS(backend().before_emit(std::nullopt, event, payload));
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, events] : listeners_) {
      const auto found = events.find(event);
      if (found == events.end()) continue;
      deliveries.push_back({label, {found->second.begin(), found->second.end()}});
    }
  }
  // Delivered outside the lock: a listener may well call back into the core.
  try {
    for (const Delivery& delivery : deliveries)
      backend().deliver_event(delivery.webview_label, event, payload, delivery.handler_ids);
  } catch (const std::exception& error) {
    return fail(std::string("event could not be delivered: ") + error.what());
  }
  return {};
}

Status AppCore::emit_to(const std::string& target_label, std::string_view event, const Json& payload) {
  PLATFORM_TRY_STATUS(check_payload(payload));
  PLATFORM_TRY_STATUS(backend().before_emit(std::string_view(target_label), event, payload));
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(mutex_);
    const auto webview = listeners_.find(target_label);
    if (webview != listeners_.end()) {
      const auto found = webview->second.find(event);
      if (found != webview->second.end()) ids.assign(found->second.begin(), found->second.end());
    }
  }
  if (ids.empty()) return {};
  try {
    backend().deliver_event(target_label, event, payload, ids);
  } catch (const std::exception& error) {
    return fail(std::string("event could not be delivered: ") + error.what());
  }
  return {};
}

namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

// The target of an emit_to: a webview label, or an object that names one.
Result<std::string> emit_target(const InvokeCall& call) {
  if (call.payload.is_object()) {
    const auto found = call.payload.find("target");
    if (found != call.payload.end() && found->is_object()) {
      const auto label = found->find("label");
      if (label != found->end() && label->is_string()) return label->get<std::string>();
      return fail(invalid_args_text(call.command, "target", "expected a label"));
    }
  }
  return arg_text(call, "target");
}

// The event handler id of an unlisten: "eventId", or "handler" as in listen.
Result<std::uint64_t> unlisten_id(const InvokeCall& call) {
  auto event_id = arg_opt_u64(call, "eventId");
  if (!event_id) return fail(event_id.error());
  if (*event_id) return **event_id;
  return arg_u64(call, "handler");
}

Json payload_of(const InvokeCall& call) {
  const auto found = call.payload.find("payload");
  return found == call.payload.end() ? Json() : *found;
}

}  // namespace

// The framework's own commands that a page may reach (after the access
// check). Every other "plugin:" key is granted by the table for pages that
// expect it, but has no body here, and is answered as not found.
void AppCore::answer_plugin_call(const std::string& webview_label, InvokeCall& call) {
  const std::string_view key = call.command;
  const auto reject_with = [&call](const std::string& text) { call.resolver.reject(text); };

  if (key == "plugin:event|listen") {
    auto event = arg_text(call, "event");
    if (!event) return reject_with(event.error());
    auto handler = arg_u64(call, "handler");
    if (!handler) return reject_with(handler.error());
    listen(webview_label, *event, *handler);
    return call.resolver.resolve(*handler);
  }
  if (key == "plugin:event|unlisten") {
    auto event = arg_text(call, "event");
    if (!event) return reject_with(event.error());
    auto id = unlisten_id(call);
    if (!id) return reject_with(id.error());
    unlisten(webview_label, *event, *id);
    return call.resolver.resolve(nullptr);
  }
  if (key == "plugin:event|emit") {
    auto event = arg_text(call, "event");
    if (!event) return reject_with(event.error());
    auto sent = emit(*event, payload_of(call));
    if (!sent) return reject_with(sent.error());
    return call.resolver.resolve(nullptr);
  }
  if (key == "plugin:event|emit_to") {
    auto target = emit_target(call);
    if (!target) return reject_with(target.error());
    auto event = arg_text(call, "event");
    if (!event) return reject_with(event.error());
    auto sent = emit_to(*target, *event, payload_of(call));
    if (!sent) return reject_with(sent.error());
    return call.resolver.resolve(nullptr);
  }
  if (key == "plugin:app|name") {
    return call.resolver.resolve(context_.config.product_name.value_or(context_.package_info.name));
  }
  if (key == "plugin:app|version") return call.resolver.resolve(context_.package_info.version.to_string());
  if (key == "plugin:app|identifier") return call.resolver.resolve(context_.config.identifier);
  if (key == "plugin:app|desk_version") return call.resolver.resolve(framework_version());
  reject_with(not_found_text(key));
}

void AppCore::route_call(IncomingCall incoming) {
  const Resolver resolver = incoming.resolver;
  const std::string command = incoming.command;
  try {
    const auto grants = acl::lookup(context_.access, incoming.command, incoming.window.label(),
                                    incoming.webview_label, incoming.origin);
    if (grants.empty()) return resolver.reject(acl::refusal_text(command));

    const std::string webview_label = incoming.webview_label;
    InvokeCall call{std::move(incoming.command), std::move(incoming.payload), std::move(incoming.window),
                    std::move(incoming.document), std::move(incoming.webview_label), app(),
                    std::move(incoming.resolver)};
    if (std::string_view(call.command).starts_with(PLUGIN_PREFIX)) return answer_plugin_call(webview_label, call);

    const bool handled = handler_ && handler_(call);
    if (!handled) resolver.reject(not_found_text(command));
  } catch (const std::exception& error) {
    resolver.reject("Command " + command + " failed: " + error.what());
  } catch (...) {
    resolver.reject("Command " + command + " failed");
  }
}

}  // namespace desk
