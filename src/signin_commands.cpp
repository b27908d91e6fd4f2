#include "signin_commands.hpp"

#include <functional>
#include <optional>
#include <utility>

#include "own_page.hpp"
#include "platform/text.hpp"
#include "shared_signin/lock.hpp"
#include "shared_signin/log.hpp"
#include "shared_signin/net.hpp"
#include "shared_signin/record.hpp"
#include "shared_signin/store.hpp"
#include "signin_start.hpp"
#include "url/url.hpp"

namespace {

using shared_signin::NetFailure;
using shared_signin::SigninContext;
using shared_signin::SigninError;
using shared_signin::SigninServices;

constexpr std::string_view NOT_OWN_PAGE = "no";
constexpr std::string_view DID_NOT_FINISH = "worker";

using Done = std::expected<void, SigninError>;

SigninError from_net_failure(NetFailure failure) {
  switch (failure) {
    case NetFailure::Refused: return SigninError::refused();
    case NetFailure::Unavailable: return SigninError::with_word(SigninError::Word::Unavailable);
    case NetFailure::BadReply: return SigninError::with_word(SigninError::Word::BadReply);
  }
  return SigninError::with_word(SigninError::Word::Unavailable);
}

// The context of one body: its own client and store, and the directory its
// command computed.
SigninContext body_context(const std::filesystem::path& dir, const SigninServices& services) {
  SigninContext context = shared_signin::make_signin_context(services);
  context.dir = dir;
  return context;
}

bool blank(std::string_view text) { return platform::trim_white_space(text).empty(); }

// Trades a ticket for a session and keeps its refresh token as the shared
// record. Runs under the caller's device lock. The session's access token is
// of no use here: the page has its own.
Done store_session_for_ticket(SigninContext& context, std::string_view ticket) {
  auto session = shared_signin::exchange_ticket_for_session(context.client, ticket);
  if (!session) return std::unexpected(from_net_failure(session.error()));
  auto record = shared_signin::new_shared_record(session->user_id, session->refresh_token);
  if (!record) return std::unexpected(SigninError::no_vault());
  const std::string text = shared_signin::shared_record_to_json(*record);
  if (text.empty() || !shared_signin::vault_store_record(context, text)) {
    return std::unexpected(SigninError::no_vault());
  }
  return {};
}

// The frame of the bodies that write the record: the blank test, the device
// lock around the body's own requests, the context dropped before the one
// log line.
SigninTaskResult record_body(std::string_view name, const std::filesystem::path& dir, std::string_view given,
                             SigninError::Word blank_word, const SigninServices& services,
                             const std::function<Done(SigninContext&)>& under_lock) {
  Done done;
  {
    SigninContext context = body_context(dir, services);
    done = [&]() -> Done {
      if (blank(given)) return std::unexpected(SigninError::with_word(blank_word));
      auto lock = shared_signin::acquire_device_lock(context.dir, context.lock_wait);
      if (!lock) return std::unexpected(SigninError::busy());
      return under_lock(context);
    }();
  }
  std::string message(name);
  if (done) {
    message.append(": shared record written");
    shared_signin::signin_log(message);
    return true;
  }
  message.append(": ");
  message.append(done.error().word());
  shared_signin::signin_log(message);
  return std::unexpected(done.error());
}

desk::Result<desk::Json> answer(SigninWordResult result) {
  if (!result) return desk::fail(std::move(result.error()));
  return desk::Json(*result);
}

// Runs a body on the blocking pool and waits; a body that did not finish
// is "worker".
SigninWordResult run_body(const desk::App& app, std::function<SigninTaskResult()> body) {
  std::optional<SigninTaskResult> outcome = app.runtime().run_blocking<SigninTaskResult>(std::move(body));
  if (!outcome) return std::unexpected(std::string(DID_NOT_FINISH));
  if (!*outcome) return std::unexpected(std::string(outcome->error().word()));
  return **outcome;
}

}  // namespace

SigninTaskResult signin_mint_task(const std::filesystem::path& dir, std::string_view access,
                                  const SigninServices& services) {
  return record_body("mint", dir, access, SigninError::Word::BadToken, services, [access](SigninContext& context) {
    // The token goes out as the page gave it: the blank test only keeps an
    // obviously empty one from reaching the service.
    auto ticket = shared_signin::issue_sso_ticket(context.client, access);
    if (!ticket) return Done(std::unexpected(from_net_failure(ticket.error())));
    return store_session_for_ticket(context, *ticket);
  });
}

SigninTaskResult signin_adopt_task(const std::filesystem::path& dir, std::string_view ticket,
                                   const SigninServices& services) {
  return record_body("adopt", dir, ticket, SigninError::Word::BadTicket, services,
                     [ticket](SigninContext& context) { return store_session_for_ticket(context, ticket); });
}

SigninTaskResult signin_forget_task(const std::filesystem::path& dir, const SigninServices& services) {
  std::expected<shared_signin::SignOutDone, SigninError> done;
  {
    SigninContext context = body_context(dir, services);
    done = shared_signin::sign_out_everywhere(context);
  }
  if (!done) {
    std::string message = "forget: ";
    message.append(done.error().word());
    shared_signin::signin_log(message);
    return std::unexpected(done.error());
  }
  shared_signin::signin_log(done->had_record ? "forget: record removed" : "forget: no record");
  return done->had_record;
}

desk::Result<desk::Json> halvo_signin_state(const CallingPage& page, const SigninServices& services) {
  if (!is_own_page(page)) return desk::fail(std::string(NOT_OWN_PAGE));
  bool signed_in = false;
  if (shared_signin_enabled()) {
    // One read of the store, no lock: a record being replaced right now is
    // either the old or the new one, and both mean signed in.
    const SigninContext context = shared_signin::make_signin_context(services);
    auto record = shared_signin::read_shared_record(context);
    signed_in = record && record->has_value();
  }
  return desk::Json::object({{"signed_in", signed_in}});
}

desk::Result<desk::Json> halvo_signin_mint(const desk::App& app, const CallingPage& page,
                                           const std::string& access, const SigninServices& services) {
  if (!is_own_page(page)) return desk::fail(std::string(NOT_OWN_PAGE));
  if (!shared_signin_enabled()) return desk::Json(false);
  std::filesystem::path dir = shared_signin::signin_dir();
  return answer(run_body(app, [dir = std::move(dir), access, services] {
    return signin_mint_task(dir, access, services);
  }));
}

desk::Result<desk::Json> halvo_signin_share(const desk::App& app, const CallingPage& page,
                                            const std::string& ticket, const SigninServices& services) {
  if (!is_own_page(page)) return desk::fail(std::string(NOT_OWN_PAGE));
  if (!shared_signin_enabled()) return desk::Json(false);
  std::filesystem::path dir = shared_signin::signin_dir();
  return answer(run_body(app, [dir = std::move(dir), ticket, services] {
    return signin_adopt_task(dir, ticket, services);
  }));
}

SigninWordResult forget_shared_signin(const desk::App& app, const SigninServices& services) {
  if (!shared_signin_enabled()) return false;
  std::filesystem::path dir = shared_signin::signin_dir();
  return run_body(app, [dir = std::move(dir), services] { return signin_forget_task(dir, services); });
}

desk::Result<desk::Json> halvo_signin_forget(const desk::App& app, const SigninServices& services) {
  return answer(forget_shared_signin(app, services));
}

desk::Result<desk::Json> halvo_signin_forget_here(const desk::App& app, const CallingPage& page,
                                                  const SigninServices& services) {
  if (!is_own_page(page)) return desk::fail(std::string(NOT_OWN_PAGE));
  SigninWordResult removed = forget_shared_signin(app, services);
  // A sign-out that did not happen leaves this webview signed in as well.
  if (!removed) return desk::fail(std::move(removed.error()));

  // The stamp this sign-out has just written is this process's own doing:
  // taking it over keeps the watcher from reacting to it a second time.
  LAST_SEEN_SIGNED_OUT_AT.exchange(shared_signin::read_signed_out_at(shared_signin::signin_dir()));
  shared_signin::signin_log("forget: this app clears its cookies now");
  (void)page.window.clear_browsing_data();
  // The built-in panel, not the address this copy started with.
  if (std::optional<url::Url> panel = url::parse(PANEL_URL)) (void)page.window.navigate(*panel);
  return desk::Json(*removed);
}
