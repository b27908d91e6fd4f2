// The shared sign-in record: what every desktop program of the platform keeps
// in the credential store, its rules and its JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace shared_signin {

struct SigninContext;

// Where the record lives in the credential store.
struct VaultId {
  std::string service;
  std::string account;
  friend bool operator==(const VaultId&, const VaultId&) = default;
};

// Service "qz.halvo.desktop.signin", account "shared": the one entry.
[[nodiscard]] VaultId shared_vault();

struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;        // 1 to 64 bytes of A-Z a-z 0-9 _ -
  std::string refresh_token;  // 16 to 4096 bytes of the token class
  std::int64_t updated_at = 0;  // ms since 1970
  friend bool operator==(const SharedRecord&, const SharedRecord&) = default;
};

inline constexpr std::size_t USER_ID_MAX_BYTES = 64;
inline constexpr std::size_t TOKEN_MIN_BYTES = 16;
inline constexpr std::size_t TOKEN_MAX_BYTES = 4096;

// True when every byte is A-Z, a-z, 0-9 or one of + - . / = _ ~; the empty
// text passes (lengths are checked apart).
[[nodiscard]] bool signin_token_charset_ok(std::string_view bytes);

// A fresh record (v 1, updated_at now), or none when the user id's length,
// its bytes, the token's length or its bytes break the rules.
[[nodiscard]] std::optional<SharedRecord> new_shared_record(std::string_view user_id,
                                                            std::string_view refresh_token);

// {"v":1,"user_id":"…","refresh_token":"…","updated_at":N}, compact; the
// empty text should writing fail.
[[nodiscard]] std::string shared_record_to_json(const SharedRecord& record);

// Reads a stored text strictly (the object in any member order, or the
// array of four) and applies the record's rules. Anything that is not a
// valid record is none.
[[nodiscard]] std::optional<SharedRecord> parse_shared_record(std::string_view text);

// The record in the context's store entry: a record, none (no entry, or a
// text that is not a valid record), or the store's error text. Takes no lock.
[[nodiscard]] platform::Result<std::optional<SharedRecord>> read_shared_record(const SigninContext& context);

}  // namespace shared_signin
