// The in-memory backend that the program's command tests stand on.
#include "framework/testing/fake.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace desk::testing {
namespace {

TEST(FakeWindow, RecordsOperationsAndKeepsState) {
  FakeWindow window("main", url::parse("https://www.halvo.test/app"));
  ASSERT_TRUE(window.maximize().has_value());
  ASSERT_TRUE(window.set_fullscreen(true).has_value());
  ASSERT_TRUE(window.set_decorations(false).has_value());
  ASSERT_TRUE(window.unmaximize().has_value());
  ASSERT_TRUE(window.set_inner_size(1280, 800).has_value());
  ASSERT_TRUE(window.set_inner_size(640.5, 480).has_value());
  ASSERT_TRUE(window.center().has_value());
  ASSERT_TRUE(window.focus().has_value());
  EXPECT_EQ(window.current_url()->href(), "https://www.halvo.test/app");
  ASSERT_TRUE(window.navigate(url::parse("https://www.halvo.test/signin?x=1").value()).has_value());
  EXPECT_EQ(window.current_url()->href(), "https://www.halvo.test/signin?x=1");
  ASSERT_TRUE(window.clear_browsing_data().has_value());
  EXPECT_EQ(window.ops(), (std::vector<std::string>{"maximize", "fullscreen on", "decorations off", "unmaximize",
                                                    "size 1280x800", "size 640.5x480", "center", "focus",
                                                    "current_url", "navigate https://www.halvo.test/signin?x=1",
                                                    "current_url", "clear_browsing_data"}));
  const auto state = window.state();
  EXPECT_FALSE(state.maximized);
  EXPECT_TRUE(state.fullscreen);
  EXPECT_FALSE(state.decorated);
  EXPECT_TRUE(state.focused);
  EXPECT_EQ(state.width, 640.5);
  EXPECT_EQ(state.height, 480);
  EXPECT_TRUE(state.browsing_data_cleared);
}

TEST(FakeWindow, InjectedFailuresScriptedAddressAndClosing) {
  FakeWindow window("private-x", std::nullopt);
  EXPECT_FALSE(window.current_url().has_value());
  window.fail("size", "no monitor");
  window.fail("navigate", "navigation refused");
  EXPECT_EQ(window.set_inner_size(1, 2).error(), "no monitor");
  EXPECT_EQ(window.navigate(url::parse("https://a.test/").value()).error(), "navigation refused");
  EXPECT_FALSE(window.current_url().has_value());  // a refused navigation leaves the address
  EXPECT_EQ(window.state().width, 0);
  ASSERT_TRUE(window.show().has_value());
  window.set_current_url(url::parse("https://b.test/"));
  EXPECT_EQ(window.current_url()->host(), "b.test");

  ASSERT_TRUE(window.close().has_value());
  EXPECT_TRUE(window.state().closed);
  EXPECT_EQ(window.show().error(), "window closed");
  EXPECT_EQ(window.close().error(), "window closed");
  EXPECT_FALSE(window.current_url().has_value());
  EXPECT_EQ(window.ops().back(), "current_url");
}

// Each navigation commits a document of its own, also one to the same
// address; a refused navigation leaves the document as it was.
TEST(FakeWindow, EveryNavigationShowsANewDocument) {
  FakeWindow window("main", url::parse("https://www.halvo.test/app"));
  const auto first = window.current_document();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(window.document(), *first);
  EXPECT_EQ(window.ops(), std::vector<std::string>{"current_url"}) << "document() itself is not recorded";

  ASSERT_TRUE(window.navigate(first->address).has_value());
  const auto second = window.current_document();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->address, first->address);
  EXPECT_NE(second->serial, first->serial);

  window.fail("navigate", "navigation refused");
  EXPECT_FALSE(window.navigate(url::parse("https://a.test/").value()).has_value());
  EXPECT_EQ(window.current_document().value(), *second);

  window.set_current_url(first->address);
  EXPECT_NE(window.current_document()->serial, second->serial);
  window.set_current_url(std::nullopt);
  EXPECT_FALSE(window.document().has_value());
  EXPECT_FALSE(window.current_document().has_value());
}

TEST(FakeWindow, EventsAndNativeWebview) {
  FakeWindow window("main", std::nullopt);
  std::vector<bool> focus;
  ASSERT_TRUE(window.on_window_event([&](const WindowEvent& e) { focus.push_back(e.focused); }).has_value());
  window.send_event({WindowEvent::Kind::Focused, true});
  window.send_event({WindowEvent::Kind::Focused, false});
  EXPECT_EQ(focus, (std::vector<bool>{true, false}));

  std::vector<std::int32_t> statuses;
  ASSERT_TRUE(window
                  .with_native_webview([&](NativeWebview& webview) {
                    webview.set_builtin_error_page_enabled(false);
                    (void)webview.add_navigation_completed(
                        [&](NativeWebview& sender, const NavigationCompleted& args) {
                          statuses.push_back(args.web_error_status.value_or(-1));
                          (void)sender.navigate_to_string("<p>offline</p>");
                        });
                  })
                  .has_value());
  EXPECT_EQ(window.native().builtin_error_page_enabled, std::optional<bool>(false));
  EXPECT_EQ(window.native().handler_count(), 1U);
  window.native().complete_navigation({false, web_error::CANNOT_CONNECT});
  EXPECT_EQ(statuses, std::vector<std::int32_t>{12});
  EXPECT_EQ(window.native().shown_html, std::vector<std::string>{"<p>offline</p>"});
}

TEST(FakeApp, BuildsWindowsAndAnswersExit) {
  FakeApp fake;
  const App app = fake.app();
  WindowConfig config;
  config.label = "main";
  config.url = url::parse("https://www.halvo.test/").value();
  config.width = 1280;
  config.height = 800;
  config.maximized = true;
  const auto built = app.build_window(config);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->label(), "main");
  EXPECT_EQ(fake.built_windows(), std::vector<WindowConfig>{config});
  EXPECT_TRUE(fake.window("main")->state().maximized);
  EXPECT_EQ(fake.window("main")->current_url()->href(), "https://www.halvo.test/");
  EXPECT_FALSE(app.build_window(config).has_value());  // the label is taken
  ASSERT_TRUE(app.get_window("main").has_value());
  EXPECT_FALSE(app.get_window("other").has_value());

  // A closed window is gone, and its label free again.
  ASSERT_TRUE(app.get_window("main")->close().has_value());
  EXPECT_FALSE(app.get_window("main").has_value());
  EXPECT_TRUE(app.build_window(config).has_value());

  fake.fail_build_window("no display");
  config.label = "second";
  EXPECT_EQ(app.build_window(config).error(), "no display");

  EXPECT_TRUE(app.is_ui_thread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = app.is_ui_thread(); }).join();
  EXPECT_FALSE(elsewhere);

  EXPECT_FALSE(fake.wait_for_exit(std::chrono::milliseconds(1)).has_value());
  std::thread([app] { EXPECT_TRUE(app.exit(0)); }).detach();
  EXPECT_EQ(fake.wait_for_exit(std::chrono::seconds(10)), std::optional<int>(0));
  EXPECT_TRUE(app.exit(3));
  EXPECT_EQ(fake.exit_code(), std::optional<int>(0));  // the first request counts
  fake.set_loop_gone(true);
  EXPECT_FALSE(app.exit(1));
}

}  // namespace
}  // namespace desk::testing
