// The command-line switches as a user sees them: the program run as a child
// process against a throw-away Secret Service and a fresh sign-in directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "platform/process.hpp"
#include "platform/secret_store.hpp"
#include "shared_signin/lock.hpp"
#include "shared_signin/record.hpp"
#include "signin_testsupport/secret_service.hpp"
#include "signin_testsupport/temp_dir.hpp"

namespace {

using namespace shared_signin;
using namespace std::chrono_literals;
using signin_testsupport::TempDir;
using signin_testsupport::ThrowAwaySecretService;
namespace fs = std::filesystem;

const std::string SERVICE = "qz.halvo.desktop.signin";
const std::string VALID =
    R"({"v":1,"user_id":"user-7","refresh_token":"refresh-0123456789abcdef","updated_at":1700000000000})";

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

class Switches : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = ThrowAwaySecretService::start();
    ASSERT_TRUE(started) << started.error();
    secrets_ = std::move(*started);
    dir_ = root_.path() / "signin";
    ::setenv("HALVO_SIGNIN_DIR", dir_.c_str(), 1);
    // The logout request goes to a proxy on this machine that is not there,
    // so nothing leaves the machine and the request fails at once.
    for (const char* name : {"https_proxy", "HTTPS_PROXY"}) ::setenv(name, "http://127.0.0.1:9", 1);
    for (const char* name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  }

  Outcome run(std::vector<std::string> args, const std::string& program = PROGRAM) {
    const fs::path err = root_.path() / "stderr";
    std::vector<std::string> sh_args{"-c", "exec \"$@\" 2>\"$ERRFILE\"", "sh", program};
    for (auto& a : args) sh_args.push_back(std::move(a));
    ::setenv("ERRFILE", err.c_str(), 1);
    auto r = platform::run_and_collect({"/bin/sh", sh_args, platform::Stream::Null});
    Outcome result;
    if (!r) return result;
    result.code = r->exit_code;
    result.out = r->stdout_bytes;
    std::ifstream in(err);
    result.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
  }

  std::optional<std::string> entry() const { return secrets_->tool_lookup(SERVICE, "shared"); }

  TempDir root_;
  fs::path dir_;
  std::unique_ptr<ThrowAwaySecretService> secrets_;
};

TEST_F(Switches, StateFollowsTheStore) {
  Outcome out = run({"--halvo-signin-state"});
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.out, "shared sign-in: signed out\n");
  EXPECT_EQ(out.err, "");

  // Stored by another of the platform's programs.
  ASSERT_TRUE(secrets_->tool_store(SERVICE, "shared", VALID));
  Outcome in = run({"--halvo-signin-state"});
  EXPECT_EQ(in.code, 0);
  EXPECT_EQ(in.out, "shared sign-in: signed in\n");
  EXPECT_EQ(entry(), VALID);  // a query changes nothing
  EXPECT_FALSE(fs::exists(dir_ / "device.lock"));
}

TEST_F(Switches, SignOutRemovesTheRecordAndRaisesTheStamp) {
  ASSERT_TRUE(secrets_->tool_store(SERVICE, "shared", VALID));
  fs::create_directories(dir_);
  std::ofstream(dir_ / "signed-out-at") << "5\n";

  Outcome first = run({"--halvo-signout"});
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(entry(), std::nullopt);
  const auto stamp = read_signed_out_at(dir_);
  EXPECT_GT(stamp, 5);

  Outcome second = run({"--halvo-signout"});
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.out, "shared sign-in: signed out (no record)\n");
  EXPECT_GT(read_signed_out_at(dir_), stamp);
}

TEST_F(Switches, LiveLockHeldElsewhereIsBusy) {
  ASSERT_TRUE(secrets_->tool_store(SERVICE, "shared", VALID));
  auto held = acquire_device_lock(dir_, LOCK_WAIT);
  ASSERT_TRUE(held);
  const auto start = std::chrono::steady_clock::now();
  Outcome busy = run({"--halvo-signout"});
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(busy.code, 2);
  EXPECT_EQ(busy.out, "");
  EXPECT_EQ(busy.err, "shared sign-in: sign-out failed (busy)\n");
  EXPECT_EQ(entry(), VALID);
  EXPECT_FALSE(fs::exists(dir_ / "signed-out-at"));
}

TEST_F(Switches, EntryThatIsNotARecord) {
  // Text that is no record, and bytes that are not text at all.
  for (const std::string secret : {"this is not a record", "{\"v\":\xff}"}) {
    SCOPED_TRACE(secret);
    ASSERT_TRUE(secrets_->tool_store(SERVICE, "shared", secret));
    EXPECT_EQ(run({"--halvo-signin-state"}).out, "shared sign-in: signed out\n");
    const auto before = read_signed_out_at(dir_);
    Outcome out = run({"--halvo-signout"});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.out, "shared sign-in: signed out (no record)\n");
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(entry(), std::nullopt);
    EXPECT_GT(read_signed_out_at(dir_), before);
  }
}

// A store that holds the record but cannot serve now: the sign-out fails and
// changes nothing, so that the record does not come back later as a
// sign-in that every program takes up again.
void expect_sign_out_fails_untouched(const fs::path& dir, const Outcome& out) {
  EXPECT_EQ(out.code, 2);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "shared sign-in: sign-out failed (no-vault)\n");
  EXPECT_FALSE(fs::exists(dir / "signed-out-at"));
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST_F(Switches, LockedKeyringIsNoVault) {
  ASSERT_TRUE(secrets_->tool_store(SERVICE, "shared", VALID));
  auto locked = secrets_->lock_collections();
  ASSERT_TRUE(locked) << locked.error();
  // The query knows no failure: a store it cannot read is signed out.
  Outcome state = run({"--halvo-signin-state"});
  EXPECT_EQ(state.code, 0);
  EXPECT_EQ(state.out, "shared sign-in: signed out\n");
  expect_sign_out_fails_untouched(dir_, run({"--halvo-signout"}));
  // Still there, locked.
  EXPECT_NE(secrets_->tool_search(SERVICE).find("attribute.account = shared"), std::string::npos);
}

TEST_F(Switches, StalledKeyringIsNoVaultWithinItsLimit) {
  ASSERT_TRUE(secrets_->tool_store(SERVICE, "shared", VALID));
  secrets_->stall();
  // Well past the store's limit, for a loaded machine, and short of the
  // 25 s that D-Bus itself would wait.
  constexpr auto within = platform::SECRET_SERVICE_TIMEOUT + 15s;
  auto start = std::chrono::steady_clock::now();
  expect_sign_out_fails_untouched(dir_, run({"--halvo-signout"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, within);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(run({"--halvo-signin-state"}).out, "shared sign-in: signed out\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, within);
  secrets_->resume();
  EXPECT_EQ(entry(), VALID);
}

TEST_F(Switches, StateWinsAndEachSwitchActsOnce) {
  ASSERT_TRUE(secrets_->tool_store(SERVICE, "shared", VALID));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--halvo-signout", "--halvo-signin-state"},
        std::vector<std::string>{"--halvo-signin-state", "--halvo-signout"}}) {
    Outcome both = run(args);
    EXPECT_EQ(both.code, 0);
    EXPECT_EQ(both.out, "shared sign-in: signed in\n");
    EXPECT_EQ(entry(), VALID);
  }
  // After a panel address, and given twice: one sign-out, one line.
  ::setenv("HALVO_SHARED_SIGNIN", "0", 1);  // not consulted by the switches
  Outcome twice = run({"https://www.halvo.test/app/tarnwick", "--halvo-signout", "--halvo-signout"});
  ::unsetenv("HALVO_SHARED_SIGNIN");
  EXPECT_EQ(twice.code, 0);
  EXPECT_EQ(twice.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(entry(), std::nullopt);
}

TEST_F(Switches, UnreachableStore) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_.path() / "no-bus").string()).c_str(), 1);
  Outcome state = run({"--halvo-signin-state"});
  EXPECT_EQ(state.code, 0);
  EXPECT_EQ(state.out, "shared sign-in: signed out\n");
  Outcome out = run({"--halvo-signout"});
  EXPECT_EQ(out.code, 2);
  EXPECT_EQ(out.err, "shared sign-in: sign-out failed (no-vault)\n");
  EXPECT_FALSE(fs::exists(dir_ / "signed-out-at"));
}

TEST_F(Switches, ItemsThatOnlyResembleASwitch) {
  for (std::string item : {"--HALVO-SIGNOUT", "--halvo-signout=1", "--halvo-signout ", "--halvo-signin-state=1",
                           "-halvo-signout", "x--halvo-signout"}) {
    SCOPED_TRACE(item);
    Outcome r = run({item}, SWITCHES_DRIVER);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "started normally\n");
  }
}

}  // namespace
