// The shared part of the framework that every backend builds on: the
// context, application state, the task runtime, event listeners, and the
// route of a page call after its invoke key was checked (access check, the
// framework's own commands, the program's handler, not-found).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeindex>

#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "framework/context.hpp"
#include "framework/invoke.hpp"

namespace desk {

// A call that arrived with the right invoke key, before the access check.
struct IncomingCall {
  std::string command;
  Json payload;
  Window window;
  std::string webview_label;
  acl::PageOrigin origin;  // local for the framework's own origin
  Resolver resolver;
  std::optional<Document> document;  // the calling document, when known
};

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(Context context, CommandHandler handler);
  ~AppCore();

  void attach_backend(std::shared_ptr<AppBackend> backend);
  [[nodiscard]] AppBackend& backend() const;
  [[nodiscard]] const Context& context() const { return context_; }
  [[nodiscard]] TaskRuntime& runtime() const { return *runtime_; }
  [[nodiscard]] App app() { return App(shared_from_this()); }

  bool manage(std::type_index type, std::shared_ptr<void> value);
  [[nodiscard]] std::shared_ptr<void> state(std::type_index type) const;

  // Event listeners of the pages, by webview label; a new document of a
  // webview forgets the listeners of the old one.
  void listen(const std::string& webview_label, const std::string& event, std::uint64_t handler_id);
  void unlisten(const std::string& webview_label, const std::string& event, std::uint64_t handler_id);
  void forget_listeners(const std::string& webview_label);
  Status emit(std::string_view event, const Json& payload);
  Status emit_to(const std::string& target_label, std::string_view event, const Json& payload);

  // The access check, then the framework's own commands ("plugin:…"), then
  // the program's handler; an unhandled call answers not-found.
  void route_call(IncomingCall call);

 private:
  void answer_plugin_call(const std::string& webview_label, InvokeCall& call);

  Context context_;
  CommandHandler handler_;
  std::shared_ptr<AppBackend> backend_;
  std::unique_ptr<TaskRuntime> runtime_;
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  // webview label → event → handler ids
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>, std::less<>>> listeners_;
};

}  // namespace desk
