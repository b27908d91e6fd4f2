// Set-up's sign-in steps with the program's own store and service: the
// start decision gives the start address, and the focus hook and the
// watcher come only with the shared sign-in on. The store is a throw-away
// Secret Service with no entry, so the decision never reaches the network.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <halvo/build_settings.hpp>

#include "framework/testing/fake.hpp"
#include "setup.hpp"
#include "signin_start.hpp"
#include "signin_testsupport/secret_service.hpp"
#include "support.hpp"
#include "url/url.hpp"

namespace signin_shell_test {
namespace {

using namespace std::chrono_literals;
using desk::WindowEvent;
using desk::testing::FakeApp;
using desk::testing::FakeWindow;

const std::string CHOSEN_PANEL = std::string(halvo::build::WEB_ORIGIN) + "/app/other?from=cli";

std::size_t count(const std::vector<std::string>& ops, const std::string& op) {
  return static_cast<std::size_t>(std::count(ops.begin(), ops.end(), op));
}

template <class Done>
bool wait_until(Done done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class SigninSetup : public SigninFixture {
 protected:
  static void SetUpTestSuite() {
    auto started = signin_testsupport::ThrowAwaySecretService::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    secrets_ = std::move(*started);
  }
  static void TearDownTestSuite() { secrets_.reset(); }

  void SetUp() override { ASSERT_TRUE(secrets_); }

  // Ends a watcher that set-up started: its next check finds no window.
  void TearDown() override {
    if (auto main = fake_.window("main")) (void)main->close();
    std::this_thread::sleep_for(1600ms);
  }

  std::shared_ptr<FakeWindow> set_up(const std::string& panel, std::vector<std::string>& log_lines) {
    auto app = fake_.app();
    LogCapture log;
    const auto status = setup_app(app, StartParams{"Tarnwick Studio", panel});
    log_lines = log.lines();
    EXPECT_TRUE(status.has_value()) << (status ? "" : status.error());
    return fake_.window("main");
  }

  static std::unique_ptr<signin_testsupport::ThrowAwaySecretService> secrets_;
  ScopedEnv no_reg_{"PATH", scratch_.path().string()};
  FakeApp fake_;
};
std::unique_ptr<signin_testsupport::ThrowAwaySecretService> SigninSetup::secrets_;

TEST_F(SigninSetup, OnInstallsTheFocusHookAndTheWatcher) {
  write_stamp("1000\n");
  std::vector<std::string> lines;
  auto main = set_up(CHOSEN_PANEL, lines);
  ASSERT_TRUE(main);
  EXPECT_EQ(lines, std::vector<std::string>{"start: own sign-in (no-record)"});
  EXPECT_EQ(LAST_SEEN_SIGNED_OUT_AT.load(), 1000);
  const auto built = fake_.built_windows();
  ASSERT_EQ(built.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<url::Url>(built[0].url));
  EXPECT_EQ(std::get<url::Url>(built[0].url).href(), url::parse(CHOSEN_PANEL)->href());
  EXPECT_EQ(count(main->ops(), "on_window_event"), 1u);

  const std::string back = "navigate " + url::parse(CHOSEN_PANEL)->href();
  LogCapture log;
  // The watcher: a sign-out elsewhere is acted on within about 1.5 s.
  write_stamp("2000\n");
  EXPECT_TRUE(wait_until([&] { return count(main->ops(), back) == 1; }, 5s));

  // The focus hook: at once when the window gains the focus.
  write_stamp("3000\n");
  main->clear_ops();
  main->send_event({WindowEvent::Kind::Focused, true});
  const auto ops = main->ops();
  EXPECT_EQ(count(ops, "clear_browsing_data"), 1u);
  EXPECT_EQ(count(ops, back), 1u);
  EXPECT_EQ(LAST_SEEN_SIGNED_OUT_AT.load(), 3000);

  // A closed main window ends the watcher: its checks stop.
  (void)main->close();
  std::this_thread::sleep_for(1600ms);
  const std::size_t after_close = main->ops().size();
  std::this_thread::sleep_for(1700ms);
  EXPECT_EQ(main->ops().size(), after_close);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>(2, "signed out elsewhere: clearing this app's cookies and showing the sign-in wall"));
}

TEST_F(SigninSetup, OffInstallsNeither) {
  ScopedEnv off("HALVO_SHARED_SIGNIN", "0");
  write_stamp("1000\n");
  std::vector<std::string> lines;
  auto main = set_up(CHOSEN_PANEL, lines);
  ASSERT_TRUE(main);
  EXPECT_EQ(lines, std::vector<std::string>{"start: off"});
  EXPECT_EQ(LAST_SEEN_SIGNED_OUT_AT.load(), 0);
  EXPECT_EQ(count(main->ops(), "on_window_event"), 0u);

  write_stamp("2000\n");
  main->send_event({WindowEvent::Kind::Focused, true});
  std::this_thread::sleep_for(1800ms);
  // Nothing looks at the window at all.
  for (const std::string& op : main->ops()) {
    EXPECT_TRUE(op == "with_native_webview") << op;  // the offline page's installation
  }
  EXPECT_FALSE(main->state().browsing_data_cleared);
}

}  // namespace
}  // namespace signin_shell_test
