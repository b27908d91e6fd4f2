#include "commands.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "signin_commands.hpp"
#include "speech.hpp"
#include "updater.hpp"
#include "windows.hpp"

namespace {

using desk::Json;
using desk::Result;

enum class Command {
  TtsAvailable,
  TtsSpeak,
  TtsStop,
  AppReady,
  GateOpen,
  GateShow,
  WindowCtl,
  OpenWindow,
  OpenAppWindow,
  UpdateBegin,
  UpdateChunk,
  UpdateInstall,
  SigninState,
  SigninMint,
  SigninShare,
  SigninForget,
  SigninForgetHere,
};

// Exact names only: no case folding, no trimming, no prefixes. The length
// decides which few names are compared at all.
std::optional<Command> match_command(std::string_view name) {
  using namespace std::string_view_literals;
  switch (name.size()) {
    case 8:
      if (name == "tts_stop"sv) return Command::TtsStop;
      break;
    case 9:
      if (name == "tts_speak"sv) return Command::TtsSpeak;
      break;
    case 13:
      if (name == "tts_available"sv) return Command::TtsAvailable;
      break;
    case 15:
      if (name == "halvo_app_ready"sv) return Command::AppReady;
      if (name == "halvo_gate_open"sv) return Command::GateOpen;
      if (name == "halvo_gate_show"sv) return Command::GateShow;
      break;
    case 16:
      if (name == "halvo_window_ctl"sv) return Command::WindowCtl;
      break;
    case 17:
      if (name == "halvo_open_window"sv) return Command::OpenWindow;
      if (name == "halvo_signin_mint"sv) return Command::SigninMint;
      break;
    case 18:
      if (name == "halvo_update_begin"sv) return Command::UpdateBegin;
      if (name == "halvo_update_chunk"sv) return Command::UpdateChunk;
      if (name == "halvo_signin_state"sv) return Command::SigninState;
      if (name == "halvo_signin_share"sv) return Command::SigninShare;
      break;
    case 19:
      if (name == "halvo_signin_forget"sv) return Command::SigninForget;
      break;
    case 20:
      if (name == "halvo_update_install"sv) return Command::UpdateInstall;
      break;
    case 21:
      if (name == "halvo_open_app_window"sv) return Command::OpenAppWindow;
      break;
    case 24:
      if (name == "halvo_signin_forget_here"sv) return Command::SigninForgetHere;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Decodes one argument into `var`; a failure answers the call with the
// framework's rejection text and no body runs.
#define DECODE_ARG(var, expr)                                  \
  auto var = (expr);                                           \
  if (!var) return desk::fail(std::move(var).error())

void answer(const desk::Resolver& resolver, Result<Json> result) {
  if (result) {
    resolver.resolve(std::move(*result));
  } else {
    resolver.reject(std::move(result).error());
  }
}

// An inline command: decoded and run inside the dispatcher's call, on the UI
// thread.
template <class Body>
bool run_inline(desk::InvokeCall& call, Body body) {
  answer(call.resolver, body(call));
  return true;
}

// A task command: the whole call moves into a task on the runtime, which
// decodes, runs the body and answers. Nothing waits for the task.
template <class Body>
bool run_as_task(desk::InvokeCall& call, Body body) {
  desk::TaskRuntime& runtime = call.app.runtime();
  runtime.spawn([task_call = std::move(call), body]() mutable { answer(task_call.resolver, body(task_call)); });
  return true;
}

// The updater's state as the set-up step registered it.
Result<std::shared_ptr<UpdateSlot>> update_slot(const desk::InvokeCall& call) {
  auto slot = call.app.state<UpdateSlot>();
  if (!slot) return desk::fail("state not managed for the command " + call.command + ": UpdateSlot");
  return slot;
}

Result<Json> null_or_error(const desk::Status& status) {
  if (!status) return desk::fail(status.error());
  return Json(nullptr);
}

}  // namespace

Result<Json> halvo_app_ready(const CallingPage& page) {
  if (!is_own_page(page)) return desk::fail("ready: not the application's own page");
  return Json(nullptr);
}

Result<Json> halvo_gate_open(const CallingPage& page) {
  if (!is_own_page(page)) return desk::fail("gate: not the application's own page");
  return null_or_error(page.window.show());
}

bool dispatch_command(desk::InvokeCall& call) {
  const auto command = match_command(call.command);
  if (!command) return false;

  switch (*command) {
    // Speech, inline.
    case Command::TtsAvailable:
      return run_inline(call, [](desk::InvokeCall&) -> Result<Json> { return Json(tts_available()); });
    case Command::TtsSpeak:
      return run_inline(call, [](desk::InvokeCall& c) -> Result<Json> {
        DECODE_ARG(text, desk::arg_text(c, "text"));
        DECODE_ARG(lang, desk::arg_opt_text(c, "lang"));
        DECODE_ARG(rate, desk::arg_opt_f32(c, "rate"));
        return null_or_error(tts_speak(*text, *lang, *rate));
      });
    case Command::TtsStop:
      return run_inline(call, [](desk::InvokeCall&) -> Result<Json> {
        tts_stop();
        return Json(nullptr);
      });

    // Gate and ready, inline.
    case Command::AppReady:
      return run_inline(call, [](desk::InvokeCall& c) { return halvo_app_ready(calling_page(c)); });
    case Command::GateOpen:
    case Command::GateShow:
      return run_inline(call, [](desk::InvokeCall& c) { return halvo_gate_open(calling_page(c)); });

    // Window commands and second copies.
    case Command::WindowCtl:
      return run_as_task(call, [](desk::InvokeCall& c) -> Result<Json> {
        DECODE_ARG(op, desk::arg_text(c, "op"));
        DECODE_ARG(width, desk::arg_opt_f64(c, "width"));
        DECODE_ARG(height, desk::arg_opt_f64(c, "height"));
        return halvo_window_ctl(c.window, *op, *width, *height);
      });
    case Command::OpenWindow:
      return run_as_task(call, [](desk::InvokeCall& c) -> Result<Json> {
        DECODE_ARG(url, desk::arg_text(c, "url"));
        DECODE_ARG(width, desk::arg_opt_f64(c, "width"));
        DECODE_ARG(height, desk::arg_opt_f64(c, "height"));
        DECODE_ARG(label, desk::arg_opt_text(c, "label"));
        DECODE_ARG(title, desk::arg_opt_text(c, "title"));
        return halvo_open_window(c.app, *url, *width, *height, *label, *title);
      });
    case Command::OpenAppWindow:
      return run_inline(call, [](desk::InvokeCall& c) -> Result<Json> {
        DECODE_ARG(url, desk::arg_text(c, "url"));
        return halvo_open_app_window(*url);
      });

    // The updater, inline; its state comes before the JSON arguments.
    case Command::UpdateBegin:
      return run_inline(call, [](desk::InvokeCall& c) -> Result<Json> {
        DECODE_ARG(slot, update_slot(c));
        DECODE_ARG(filename, desk::arg_text(c, "filename"));
        DECODE_ARG(total, desk::arg_opt_u64(c, "total"));
        return halvo_update_begin(**slot, *filename, *total);
      });
    case Command::UpdateChunk:
      return run_inline(call, [](desk::InvokeCall& c) -> Result<Json> {
        DECODE_ARG(slot, update_slot(c));
        DECODE_ARG(data, desk::arg_text(c, "data"));
        return halvo_update_chunk(c.app, **slot, *data);
      });
    case Command::UpdateInstall:
      return run_inline(call, [](desk::InvokeCall& c) -> Result<Json> {
        DECODE_ARG(slot, update_slot(c));
        return halvo_update_install(c.app, **slot);
      });

    // The sign-in commands: the state inline, the others as tasks.
    case Command::SigninState:
      return run_inline(call, [](desk::InvokeCall& c) { return halvo_signin_state(calling_page(c)); });
    case Command::SigninMint:
      return run_as_task(call, [](desk::InvokeCall& c) -> Result<Json> {
        DECODE_ARG(access, desk::arg_text(c, "access"));
        return halvo_signin_mint(c.app, calling_page(c), *access);
      });
    case Command::SigninShare:
      return run_as_task(call, [](desk::InvokeCall& c) -> Result<Json> {
        DECODE_ARG(ticket, desk::arg_text(c, "ticket"));
        return halvo_signin_share(c.app, calling_page(c), *ticket);
      });
    case Command::SigninForget:
      return run_as_task(call, [](desk::InvokeCall& c) { return halvo_signin_forget(c.app); });
    case Command::SigninForgetHere:
      return run_as_task(call, [](desk::InvokeCall& c) { return halvo_signin_forget_here(c.app, calling_page(c)); });
  }
  return false;
}
