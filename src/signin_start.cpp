#include "signin_start.hpp"

#include <expected>
#include <utility>

#include "platform/env.hpp"
#include "platform/text.hpp"
#include "shared_signin/lock.hpp"
#include "shared_signin/log.hpp"
#include "shared_signin/net.hpp"
#include "shared_signin/record.hpp"
#include "shared_signin/store.hpp"
#include "shared_signin/url.hpp"

std::atomic<std::int64_t> LAST_SEEN_SIGNED_OUT_AT{0};

bool shared_signin_enabled() {
  const platform::EnvValue value = platform::read_env("HALVO_SHARED_SIGNIN");
  if (!value.is_set()) return true;  // unset, or not Unicode text
  return platform::trim_white_space(value.value) != "0";
}

std::string_view own_signin_reason_word(OwnSigninReason reason) {
  switch (reason) {
    case OwnSigninReason::NoRecord: return "no-record";
    case OwnSigninReason::Refused: return "refused";
    case OwnSigninReason::Offline: return "offline";
    case OwnSigninReason::Busy: return "busy";
    case OwnSigninReason::NoVault: return "no-vault";
  }
  return "no-record";
}

namespace {

using shared_signin::NetFailure;
using shared_signin::SigninContext;

// The part of the decision that runs under the device lock. The lock is the
// guard's and goes when this returns, so the caller logs with it released.
std::expected<std::string, OwnSigninReason> carry_over_shared_session(SigninContext& context,
                                                                      std::string_view panel_url) {
  // 4. The device lock, held for everything below.
  auto lock = shared_signin::acquire_device_lock(context.dir, context.lock_wait);
  if (!lock) return std::unexpected(OwnSigninReason::Busy);

  // 5. The stored record.
  auto stored = shared_signin::read_shared_record(context);
  if (!stored) return std::unexpected(OwnSigninReason::NoVault);
  if (!stored->has_value()) return std::unexpected(OwnSigninReason::NoRecord);
  const shared_signin::SharedRecord& record = **stored;

  // 6. Rotate the refresh token. A refused token is dead for every program,
  // so it goes; anything else may be passing and the record stays.
  auto refreshed = shared_signin::refresh_session(context.client, record.refresh_token);
  if (!refreshed) {
    if (refreshed.error() == NetFailure::Refused) {
      (void)shared_signin::vault_delete_record(context);
      return std::unexpected(OwnSigninReason::Refused);
    }
    return std::unexpected(OwnSigninReason::Offline);
  }

  // 7. The rotated record. The old token has been spent by now, but a token
  // the record cannot hold must not replace it.
  auto rotated = shared_signin::new_shared_record(record.user_id, refreshed->refresh_token);
  if (!rotated) return std::unexpected(OwnSigninReason::NoVault);

  // 8. Store it.
  const std::string text = shared_signin::shared_record_to_json(*rotated);
  if (text.empty()) return std::unexpected(OwnSigninReason::NoVault);
  if (!shared_signin::vault_store_record(context, text)) return std::unexpected(OwnSigninReason::NoVault);

  // 9. A one-time ticket for the page. A refusal now means the rotated
  // token's session is dead too.
  auto ticket = shared_signin::issue_sso_ticket(context.client, refreshed->token);
  if (!ticket) {
    if (ticket.error() == NetFailure::Refused) {
      (void)shared_signin::vault_delete_record(context);
      return std::unexpected(OwnSigninReason::Refused);
    }
    return std::unexpected(OwnSigninReason::Offline);
  }

  // 10. The hand-off address, coming back to the panel address's path.
  return shared_signin::session_handoff_url(*ticket, shared_signin::sanitize_next_path(panel_url));
  // 11. The lock is released as the guard goes out of scope.
}

}  // namespace

std::string start_shared_signin(std::string_view panel_url, const shared_signin::SigninServices& services) {
  // 1. Switched off: nothing but the log line.
  if (!shared_signin_enabled()) {
    shared_signin::signin_log("start: off");
    return std::string(panel_url);
  }
  // 2. The context, kept until after the log line.
  SigninContext context = shared_signin::make_signin_context(services);
  // 3. Sign-outs up to now were before this process's session existed.
  LAST_SEEN_SIGNED_OUT_AT.exchange(shared_signin::read_signed_out_at(context.dir));

  auto handoff = carry_over_shared_session(context, panel_url);
  if (!handoff) {
    std::string message = "start: own sign-in (";
    message.append(own_signin_reason_word(handoff.error()));
    message.push_back(')');
    shared_signin::signin_log(message);
    return std::string(panel_url);
  }
  // 12.
  shared_signin::signin_log("start: shared session → ticket hand-off");
  return std::move(*handoff);
}
