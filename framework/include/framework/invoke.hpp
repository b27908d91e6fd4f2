// Page calls as the program's command handler receives them, the resolver
// that answers them, and argument decoding.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/window.hpp"

namespace desk {

// Answers one page call exactly once, from any thread: a JSON value resolves
// the page's promise, a text rejects it with that text unchanged. Later
// answers are ignored.
class Resolver {
 public:
  using Deliver = std::function<void(bool ok, Json value)>;
  explicit Resolver(Deliver deliver);
  void resolve(Json value) const;
  void reject(std::string text) const;
  [[nodiscard]] bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct InvokeCall {
  std::string command;
  Json payload;  // the argument object as the page sent it
  Window window;  // the calling window
  // The document of that window that made the call, as it was when the call
  // arrived; empty when the framework could not tell.
  std::optional<Document> document;
  std::string webview_label;
  App app;
  Resolver resolver;
};

// Answers true when it handled the call (and will answer it, now or later);
// false leaves the call untouched and the framework answers not-found.
using CommandHandler = std::function<bool(InvokeCall& call)>;

// Runs once on the UI thread when the application is ready. A failure ends
// the process with the message and exit code 101.
using SetupFn = std::function<Status(App& app)>;

// The framework's texts.
[[nodiscard]] std::string not_found_text(std::string_view command);
[[nodiscard]] std::string invalid_args_text(std::string_view command, std::string_view key,
                                            std::string_view reason);

// Argument decoding by key from the call's argument object. A missing or
// mistyped required argument, a mistyped optional one, or a payload that is
// not an object fails with the framework's invalid-argument text naming the
// key and the command; absent or null optional arguments are not given;
// extra keys are ignored.
[[nodiscard]] Result<std::string> arg_text(const InvokeCall& call, std::string_view key);
[[nodiscard]] Result<std::optional<std::string>> arg_opt_text(const InvokeCall& call, std::string_view key);
[[nodiscard]] Result<double> arg_f64(const InvokeCall& call, std::string_view key);
[[nodiscard]] Result<std::optional<double>> arg_opt_f64(const InvokeCall& call, std::string_view key);
[[nodiscard]] Result<std::optional<float>> arg_opt_f32(const InvokeCall& call, std::string_view key);
[[nodiscard]] Result<std::uint64_t> arg_u64(const InvokeCall& call, std::string_view key);
[[nodiscard]] Result<std::optional<std::uint64_t>> arg_opt_u64(const InvokeCall& call, std::string_view key);

}  // namespace desk
