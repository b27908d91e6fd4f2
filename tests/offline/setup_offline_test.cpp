// The set-up step puts the offline page on the main window when the panel
// address is on the web.
#include <gtest/gtest.h>

#include <string>

#include "commands.hpp"
#include "fake_bin.hpp"
#include "framework/testing/fake.hpp"
#include "offline_page.hpp"
#include "setup.hpp"

namespace {

using desk::testing::FakeApp;
using shell_test::FakeBin;
using shell_test::ScopedEnv;

desk::Context shell_context() {
  desk::Context context;
  context.config.product_name = "Halvo-tarnwick";
  context.config.version = "1.0.0";
  context.config.identifier = "qy.halvo.desktop.tarnwick";
  return context;
}

class SetupOffline : public ::testing::Test {
 protected:
  void SetUp() override {
    bin.add("reg", "exit 1");
    bin.use_as_path();
  }
  FakeBin bin;
  ScopedEnv signin{"HALVO_SHARED_SIGNIN", "0"};
  ScopedEnv language{"LANGUAGE", "en"};
  FakeApp fake{shell_context()};
};

TEST_F(SetupOffline, TheMainWindowGetsItAndRetriesThePanelAddress) {
  auto app = fake.app();
  const std::string panel = "https://" + std::string(halvo::build::WEB_HOST) + "/app/other?x=1&y=\"2\"";
  ASSERT_TRUE(setup_app(app, StartParams{"Window Title", panel}));
  auto& native = fake.window("main")->native();
  EXPECT_EQ(native.builtin_error_page_enabled, false);
  ASSERT_EQ(native.handler_count(), 1u);

  native.complete_navigation({false, 13});
  ASSERT_EQ(native.shown_html.size(), 1u);
  const std::string& html = native.shown_html[0];
  // A new display name, not the window's title text.
  EXPECT_NE(html.find("<title>Tarnwick Studio</title>"), std::string::npos);
  EXPECT_NE(html.find("var U=" + retry_address_literal(panel) + ";"), std::string::npos);
}

TEST_F(SetupOffline, NotForAPanelAddressThatDoesNotBeginWithHttp) {
  auto app = fake.app();
  const std::string panel = "HTTPS://" + std::string(halvo::build::WEB_HOST) + "/app/tarnwick";
  ASSERT_TRUE(setup_app(app, StartParams{"Tarnwick Studio", panel}));
  auto& native = fake.window("main")->native();
  EXPECT_EQ(native.handler_count(), 0u);
  EXPECT_FALSE(native.builtin_error_page_enabled.has_value());
}

}  // namespace
