// The start decision over a real keyring that holds a valid record but
// cannot serve it: locked, or stalled. One throw-away Secret Service per test
// process.
#include <gtest/gtest.h>

#include <chrono>

#include <halvo/build_settings.hpp>

#include "platform/secret_store.hpp"
#include "shared_signin/store.hpp"
#include "signin_start.hpp"
#include "signin_testsupport/secret_service.hpp"
#include "support.hpp"

namespace signin_shell_test {
namespace {

using namespace std::chrono_literals;

const std::string PANEL(halvo::build::PANEL_URL);
const std::string SERVICE = "qz.halvo.desktop.signin";

class StartWithKeyring : public SigninFixture {
 protected:
  void SetUp() override {
    auto started = signin_testsupport::ThrowAwaySecretService::start();
    ASSERT_TRUE(started) << started.error();
    keyring_ = std::move(*started);
    ASSERT_TRUE(keyring_->tool_store(SERVICE, "shared", record_text("user-1", OLD_TOKEN)));
    service_.reply("/api/auth/refresh", scripted(200, R"({"token":"a","refreshToken":")" + std::string(NEW_TOKEN) +
                                                          R"("})"));
    service_.reply("/api/sso/ticket", ticket_reply());
  }

  // The decision falls back to the page's own sign-in for a store fault:
  // nothing is asked of the service and the lock is free again.
  void expect_no_vault_start() {
    LogCapture log;
    EXPECT_EQ(start_shared_signin(PANEL, real_store_), PANEL);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"start: own sign-in (no-vault)"});
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_FALSE(lock_file_exists());
  }

  std::unique_ptr<signin_testsupport::ThrowAwaySecretService> keyring_;
  shared_signin::SigninServices real_store_{service_.client_options(), shared_signin::secret_service_vault()};
};

TEST_F(StartWithKeyring, LockedKeyringIsNoVault) {
  auto locked = keyring_->lock_collections();
  ASSERT_TRUE(locked) << locked.error();
  expect_no_vault_start();
  EXPECT_NE(keyring_->tool_search(SERVICE).find("attribute.account = shared"), std::string::npos);
}

TEST_F(StartWithKeyring, StalledKeyringIsNoVaultWithinItsLimit) {
  keyring_->stall();
  const auto start = std::chrono::steady_clock::now();
  expect_no_vault_start();
  // Well past the store's limit, for a loaded machine, and short of the
  // 25 s that D-Bus itself would wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, platform::SECRET_SERVICE_TIMEOUT + 15s);
  keyring_->resume();
  EXPECT_EQ(keyring_->tool_lookup(SERVICE, "shared"), record_text("user-1", OLD_TOKEN));
}

}  // namespace
}  // namespace signin_shell_test
