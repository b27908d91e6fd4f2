// What the shell's sign-in tests share: a sign-in directory of their own, an
// in-memory credential store, the local sign-in service, and the log lines
// that a call wrote.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared_signin/context.hpp"
#include "signin_testsupport/local_service.hpp"
#include "signin_testsupport/memory_vault.hpp"
#include "signin_testsupport/temp_dir.hpp"
#include "url/url.hpp"

namespace signin_shell_test {

// Sets (or, with none, unsets) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The messages of the "[halvo-signin] " lines written to standard error
// between construction and lines().
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Ends the capture; every line of standard error that is not a sign-in
  // line is a fault too (a token or reply must never show up there).
  [[nodiscard]] std::vector<std::string> lines();

 private:
  bool open_ = true;
  std::string raw_;
};

inline constexpr const char* OLD_TOKEN = "rt-old-0123456789abcdef";
inline constexpr const char* NEW_TOKEN = "rt-new-0123456789abcdef";
inline constexpr const char* NEW_ACCESS = "access-new-abc";
inline constexpr const char* TICKET = "ticket-0123456789abcdef";

// A test address, parsed; throws when it does not parse.
[[nodiscard]] url::Url parsed(std::string_view text);

// A reply of the local service with a status and a JSON body.
[[nodiscard]] signin_testsupport::ScriptedReply scripted(int status, std::string body = {});
// {"ticket": TICKET}
[[nodiscard]] signin_testsupport::ScriptedReply ticket_reply();

// The compact JSON text of a record as the library writes it.
[[nodiscard]] std::string record_text(const std::string& user_id, const std::string& refresh_token,
                                      std::int64_t updated_at = 1);

class SigninFixture : public ::testing::Test {
 protected:
  SigninFixture();
  ~SigninFixture() override;

  // The entry's text now, none when there is no entry.
  [[nodiscard]] std::optional<std::string> stored() const;
  void store(const std::string& text) const;
  void write_stamp(const std::string& text) const;
  [[nodiscard]] bool lock_file_exists() const;

  signin_testsupport::TempDir scratch_{"halvo-signin-shell"};
  // Not created up front: whether a call made it shows whether it went for
  // the lock.
  std::filesystem::path dir_ = scratch_.path() / "signin";
  ScopedEnv dir_env_{"HALVO_SIGNIN_DIR", dir_.string()};
  ScopedEnv switch_env_{"HALVO_SHARED_SIGNIN", std::nullopt};
  signin_testsupport::LocalSigninService service_;
  std::shared_ptr<signin_testsupport::MemoryVault> vault_ = std::make_shared<signin_testsupport::MemoryVault>();
  shared_signin::SigninServices services_{service_.client_options(), vault_};
};

}  // namespace signin_shell_test
