// Sign-out everywhere over an in-memory store, a temporary sign-in directory
// and the local TLS service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "shared_signin/context.hpp"
#include "shared_signin/signout.hpp"
#include "signin_testsupport/local_service.hpp"
#include "signin_testsupport/memory_vault.hpp"
#include "signin_testsupport/temp_dir.hpp"

namespace {

using namespace shared_signin;
using namespace std::chrono_literals;
using namespace signin_testsupport;
namespace fs = std::filesystem;

const std::string LOGOUT = "/api/auth/logout";
const std::string TOKEN = "refresh-token-0123456789";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SignOut : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_.path() / "signin";
    ::setenv("HALVO_SIGNIN_DIR", dir_.c_str(), 1);
    service_.reply(LOGOUT, ScriptedReply(200, "{}"));
  }
  void TearDown() override { ::unsetenv("HALVO_SIGNIN_DIR"); }

  SigninContext context() { return make_signin_context({service_.client_options(), vault_}); }
  void store_valid_record() {
    vault_->put(shared_vault(), shared_record_to_json(*new_shared_record("u1", TOKEN)));
  }
  std::string stamp_text() const { return read_text(dir_ / "signed-out-at"); }

  TempDir root_;
  fs::path dir_;
  LocalSigninService service_;
  std::shared_ptr<MemoryVault> vault_ = std::make_shared<MemoryVault>();
};

TEST_F(SignOut, ErrorWords) {
  EXPECT_EQ(SigninError::busy().word(), "busy");
  EXPECT_EQ(SigninError::refused().word(), "refused");
  EXPECT_EQ(SigninError::no_vault().word(), "no-vault");
  EXPECT_EQ(SigninError::with_word(SigninError::Word::Unavailable).word(), "unavailable");
  EXPECT_EQ(SigninError::with_word(SigninError::Word::BadReply).word(), "bad-reply");
  EXPECT_EQ(SigninError::with_word(SigninError::Word::BadToken).word(), "bad-token");
  EXPECT_EQ(SigninError::with_word(SigninError::Word::BadTicket).word(), "bad-ticket");
}

TEST_F(SignOut, ValidRecordIsLoggedOutDeletedAndStamped) {
  store_valid_record();
  const auto before = now_unix_ms();
  auto context_ = context();
  auto done = sign_out_everywhere(context_);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->had_record);
  EXPECT_FALSE(vault_->secret(shared_vault()));
  auto sent = service_.requests_to(LOGOUT);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"everywhere":true,"refreshToken":")" + TOKEN + "\"}");
  // Only the number and a line feed.
  const std::string stamp = stamp_text();
  ASSERT_FALSE(stamp.empty());
  EXPECT_EQ(stamp.back(), '\n');
  EXPECT_EQ(stamp, std::to_string(read_signed_out_at(dir_)) + "\n");
  EXPECT_GE(read_signed_out_at(dir_), before);
  EXPECT_FALSE(fs::exists(dir_ / "device.lock"));
}

TEST_F(SignOut, NoEntryOrAnInvalidOneMakesNoRequest) {
  for (std::optional<std::string> entry :
       {std::optional<std::string>{}, std::optional<std::string>("not json"),
        std::optional<std::string>(R"({"v":2})"),
        std::optional<std::string>("{\"v\":\xff}")}) {  // bytes that are not text
    SCOPED_TRACE(entry.value_or("(none)"));
    if (entry) vault_->put(shared_vault(), *entry);
    auto c = context();
    auto done = sign_out_everywhere(c);
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->had_record);
    EXPECT_FALSE(vault_->secret(shared_vault()));
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_GT(read_signed_out_at(dir_), 0);
  }
}

TEST_F(SignOut, UnreachableServiceStillDeletesAndStamps) {
  store_valid_record();
  HttpClientOptions nowhere = service_.client_options();
  nowhere.base = "https://127.0.0.1:1";
  auto c = make_signin_context({nowhere, vault_});
  auto done = sign_out_everywhere(c);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->had_record);
  EXPECT_FALSE(vault_->secret(shared_vault()));
  EXPECT_GT(read_signed_out_at(dir_), 0);
}

TEST_F(SignOut, StampAlwaysGrows) {
  fs::create_directories(dir_);
  const struct {
    std::string previous;
    std::optional<std::int64_t> expected;  // none: the current time
  } cases[] = {
      {"99999999999999\n", 100000000000000},
      {"junk", std::nullopt},
      {"", std::nullopt},
      {"9223372036854775807\n", INT64_MAX},  // cannot grow; kept
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.previous);
    std::ofstream(dir_ / "signed-out-at", std::ios::trunc) << row.previous;
    const auto before = now_unix_ms();
    auto c = context();
    ASSERT_TRUE(sign_out_everywhere(c));
    const auto stamp = read_signed_out_at(dir_);
    if (row.expected) {
      EXPECT_EQ(stamp, *row.expected);
    } else {
      EXPECT_GE(stamp, before);
      EXPECT_LE(stamp, now_unix_ms());
    }
  }
  // Two sign-outs in a row: strictly larger each time.
  fs::remove(dir_ / "signed-out-at");
  auto c = context();
  ASSERT_TRUE(sign_out_everywhere(c));
  const auto first = read_signed_out_at(dir_);
  ASSERT_TRUE(sign_out_everywhere(c));
  EXPECT_GT(read_signed_out_at(dir_), first);
}

TEST_F(SignOut, HeldLockIsBusyAndTouchesNothing) {
  store_valid_record();
  auto held = acquire_device_lock(dir_, LOCK_WAIT);
  ASSERT_TRUE(held);
  const auto start = std::chrono::steady_clock::now();
  auto c = context();
  auto done = sign_out_everywhere(c);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), SigninError::busy());
  EXPECT_GE(std::chrono::steady_clock::now() - start, LOCK_WAIT);
  EXPECT_TRUE(vault_->secret(shared_vault()));
  EXPECT_EQ(vault_->reads(), 0);
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_FALSE(fs::exists(dir_ / "signed-out-at"));
}

TEST_F(SignOut, LockDirectoryThatCannotBeMadeIsBusy) {
  std::ofstream(root_.path() / "file") << "x";
  ::setenv("HALVO_SIGNIN_DIR", (root_.path() / "file" / "sub").c_str(), 1);
  auto c = context();
  EXPECT_EQ(sign_out_everywhere(c).error(), SigninError::busy());
}

TEST_F(SignOut, StoreFailuresAreNoVault) {
  store_valid_record();
  vault_->fail_reads("down");
  auto c = context();
  EXPECT_EQ(sign_out_everywhere(c).error(), SigninError::no_vault());
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_FALSE(fs::exists(dir_ / "device.lock"));

  vault_->fail_reads(std::nullopt);
  vault_->fail_deletes("locked");
  EXPECT_EQ(sign_out_everywhere(c).error(), SigninError::no_vault());
  EXPECT_EQ(service_.requests_to(LOGOUT).size(), 1u);  // made before the delete
  EXPECT_TRUE(vault_->secret(shared_vault()));
  EXPECT_FALSE(fs::exists(dir_ / "signed-out-at"));
  EXPECT_FALSE(fs::exists(dir_ / "device.lock"));
}

}  // namespace
