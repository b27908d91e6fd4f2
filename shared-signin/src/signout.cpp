#include "shared_signin/signout.hpp"

#include <limits>

#include "shared_signin/context.hpp"

namespace shared_signin {

std::string_view SigninError::word() const {
  switch (kind) {
    case Kind::Busy: return "busy";
    case Kind::Refused: return "refused";
    case Kind::NoVault: return "no-vault";
    case Kind::Other: break;
  }
  switch (other) {
    case Word::Unavailable: return "unavailable";
    case Word::BadReply: return "bad-reply";
    case Word::BadToken: return "bad-token";
    case Word::BadTicket: return "bad-ticket";
  }
  return "unavailable";
}

namespace {

// Always larger than the stamp before, also when the clock went back or two
// sign-outs fall into one millisecond. The largest stamp cannot grow and
// stays as it is.
std::int64_t next_stamp(std::int64_t previous, std::int64_t now) {
  const std::int64_t after = previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
  return std::max(now, after);
}

}  // namespace

std::expected<SignOutDone, SigninError> sign_out_everywhere(SigninContext& context) {
  // 1. The device lock, held to the end.
  auto lock = acquire_device_lock(context.dir, context.lock_wait);
  if (!lock) return std::unexpected(SigninError::busy());
  // 2. The record.
  auto record = read_shared_record(context);
  if (!record) return std::unexpected(SigninError::no_vault());
  // 3. The service ends the user's sessions; its answer does not matter.
  if (*record) logout_everywhere(context.client, (*record)->refresh_token);
  // 4. The entry goes, also when its text was not a valid record.
  if (!vault_delete_record(context)) return std::unexpected(SigninError::no_vault());
  // 5.-7. The stamp, rewritten in place; its failures are ignored.
  if (platform::create_private_dirs(context.dir)) {
    if (auto dir = platform::SharedDir::open(context.dir)) {
      const std::int64_t stamp = next_stamp(read_signed_out_at(context.dir), now_unix_ms());
      (void)dir->write_file_in_place(STAMP_FILE_NAME, std::to_string(stamp) + "\n");
    }
  }
  // 8. The lock is released as it goes out of scope.
  return SignOutDone{record->has_value()};
}

}  // namespace shared_signin
