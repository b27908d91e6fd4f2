// Where the main window starts: at the sign-in service's hand-off page when
// the shared sign-in can be carried over into this program, else at the panel
// address, whose page then runs its own sign-in. Also the switch that turns
// the shared sign-in off and the process's memory of the last sign-out seen.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared_signin/context.hpp"

// On unless HALVO_SHARED_SIGNIN holds "0" once white space is trimmed from
// both ends. Read afresh on every call.
[[nodiscard]] bool shared_signin_enabled();

// The newest "signed-out-at" stamp this process has already acted on; 0
// until the start decision primes it. Only atomic exchanges write it and only
// single loads read it: the check of a sign-out elsewhere compares a fresh
// stamp against one load, and whoever takes a newer stamp over exchanges it.
extern std::atomic<std::int64_t> LAST_SEEN_SIGNED_OUT_AT;

// Why the start falls back to the page's own sign-in.
enum class OwnSigninReason : std::uint8_t {
  NoRecord = 0,  // no entry, or one that is not a valid record
  Refused = 1,   // the service answered 401 or 403 to the refresh or the ticket
  Offline = 2,   // any other failure of either request
  Busy = 3,      // the device lock was not obtained
  NoVault = 4,   // the credential store failed, or the rotated record breaks the rules
};

// "no-record", "refused", "offline", "busy", "no-vault".
[[nodiscard]] std::string_view own_signin_reason_word(OwnSigninReason reason);

// The main window's start address for the panel address chosen at start:
// the hand-off address, or a copy of the panel address. Never fails; writes
// exactly one log line. Runs on the UI thread before the main window exists.
// The program passes no services: the real store and service are used.
[[nodiscard]] std::string start_shared_signin(
    std::string_view panel_url,
    const shared_signin::SigninServices& services = shared_signin::default_signin_services());
