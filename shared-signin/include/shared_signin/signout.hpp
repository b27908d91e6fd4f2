// Signing out everywhere, and the error of the operations that change the
// shared record.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace shared_signin {

struct SigninContext;

struct SigninError {
  enum class Kind : std::uint8_t { Busy, Refused, NoVault, Other };
  // The fixed words that Other carries.
  enum class Word : std::uint8_t { Unavailable, BadReply, BadToken, BadTicket };

  Kind kind = Kind::Busy;
  Word other = Word::Unavailable;  // meaningful for Other only

  [[nodiscard]] static SigninError busy() { return {Kind::Busy, Word::Unavailable}; }
  [[nodiscard]] static SigninError refused() { return {Kind::Refused, Word::Unavailable}; }
  [[nodiscard]] static SigninError no_vault() { return {Kind::NoVault, Word::Unavailable}; }
  [[nodiscard]] static SigninError with_word(Word word) { return {Kind::Other, word}; }

  // "busy", "refused", "no-vault", or Other's word: "unavailable",
  // "bad-reply", "bad-token", "bad-ticket".
  [[nodiscard]] std::string_view word() const;

  friend bool operator==(const SigninError&, const SigninError&) = default;
};

struct SignOutDone {
  bool had_record = false;  // a valid record was found and removed
};

// Under the device lock: the logout request for a stored record, the entry
// deleted (also one holding an invalid text), the sign-out stamp raised.
// Fails only with Busy or NoVault.
[[nodiscard]] std::expected<SignOutDone, SigninError> sign_out_everywhere(SigninContext& context);

}  // namespace shared_signin
