// The offline page in real windows: what a failed navigation shows, what a
// cancelled one does not, and where its retries go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "commands.hpp"
#include "framework/native.hpp"
#include "harness.hpp"
#include "offline_page.hpp"
#include "setup.hpp"
#include "support.hpp"
#include "url/url.hpp"

namespace e2e {
namespace {

constexpr const char* INDEX = "<!doctype html><title>index</title><p id=marker>the index page</p>";
constexpr const char* PANEL_PAGE = "<!doctype html><title>panel</title><p id=marker>the panel</p>";
const std::string ERROR_LINE = "کدِ خطا · error ";
// Nothing listens there.
const std::string UNREACHABLE = "https://127.0.0.1:444/api/sso/session?ticket=t1&next=%2Fapp";

// Every navigation outcome the window reports, beside the offline page's handler.
class Outcomes {
 public:
  void add(const desk::NavigationCompleted& outcome) {
    std::lock_guard lock(mutex_);
    list_.push_back(outcome);
  }
  [[nodiscard]] int failures(std::int32_t status) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& o : list_) n += o.is_success == false && o.web_error_status == status;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<desk::NavigationCompleted> list_;
};

Json text_of(const desk::App& app, const std::string& selector) {
  return in_page(app, "main", "return document.querySelector('" + selector + "')?.textContent ?? null;");
}

bool shows_offline_page(const desk::App& app) {
  return in_page(app, "main", "return !!document.getElementById('r') && typeof U === 'string';") == true;
}

// The main window on `first`, with the offline page as set-up installs it
// and a recorder of outcomes.
desk::Status main_window_with_offline_page(desk::App& app, const std::string& first, OfflinePage page,
                                           const std::shared_ptr<Outcomes>& outcomes) {
  auto main = app.build_window(window_config("main", parse(first)));
  if (!main) return desk::fail(main.error());
  return main->with_native_webview([page = std::move(page), outcomes](desk::NativeWebview& webview) {
    install_offline_page(webview, page);
    (void)webview.add_navigation_completed(
        [outcomes](desk::NativeWebview&, const desk::NavigationCompleted& outcome) { outcomes->add(outcome); });
  });
}

// A hand-off address that cannot be reached: the page shows, escaped as
// written; its button loads exactly the panel address, query and "&" intact.
TEST(OfflinePageE2E, AnUnreachableAddressShowsItAndTheButtonLoadsThePanel) {
  const std::string panel = trusted_site().origin() + "/app/tarnwick?standalone=1&sv=1.0.0.13";
  const std::string title = "Tarnwick <b>&amp;</b> \"Studio\" 'x'";
  trusted_site().page("/app/tarnwick", PANEL_PAGE);
  auto outcomes = std::make_shared<Outcomes>();
  const int code = run_app(
      context(assets({{"/index.html", INDEX}})), test_handler(std::make_shared<Inbox>()),
      [&](desk::App& app) { return main_window_with_offline_page(app, UNREACHABLE, {title, panel}, outcomes); },
      [&](desk::App app) {
        ASSERT_TRUE(eventually([&] { return shows_offline_page(app); }, 60s));
        EXPECT_EQ(outcomes->failures(desk::web_error::CANNOT_CONNECT), 1);
        EXPECT_EQ(in_page(app, "main", "return document.title;"), title);
        EXPECT_EQ(text_of(app, "h1"), title);
        EXPECT_EQ(in_page(app, "main", "return document.querySelectorAll('b').length;"), 0);
        EXPECT_EQ(text_of(app, "small"), ERROR_LINE + "12");
        EXPECT_EQ(text_of(app, "button#r"), "دوباره بکوش · Retry");
        EXPECT_EQ(in_page(app, "main", "return [document.documentElement.lang, document.documentElement.dir];"),
                  Json::array({"fa", "rtl"}));
        EXPECT_EQ(in_page(app, "main", "return U;"), panel);
        const auto picture = screenshot("OfflinePageE2E.offline-page");
        EXPECT_TRUE(picture) << "no screenshot";

        ASSERT_EQ(in_page(app, "main", "document.getElementById('r').click(); return true;"), true);
        ASSERT_TRUE(loaded(app, "main", panel));
        EXPECT_EQ(in_page(app, "main", "return location.href;"), panel);
        EXPECT_EQ(text_of(app, "#marker"), "the panel");
        EXPECT_EQ(app.get_window("main")->current_url()->href(), panel);
      });
  EXPECT_EQ(code, 0);
}

// Without a press, the page tries again by itself every 10 s; a retry that
// fails again brings a fresh page.
TEST(OfflinePageE2E, TheTimerRetriesEveryTenSeconds) {
  const std::string retry = "https://127.0.0.1:444/app/tarnwick?standalone=1&sv=1.0.0.13";
  auto outcomes = std::make_shared<Outcomes>();
  const int code = run_app(
      context(assets({{"/index.html", INDEX}})), test_handler(std::make_shared<Inbox>()),
      [&](desk::App& app) { return main_window_with_offline_page(app, UNREACHABLE, {"T", retry}, outcomes); },
      [&](desk::App app) {
        ASSERT_TRUE(eventually([&] { return shows_offline_page(app); }, 60s));
        EXPECT_EQ(outcomes->failures(desk::web_error::CANNOT_CONNECT), 1);
        // Not before its time (the page was up a moment before we saw it)...
        EXPECT_FALSE(eventually([&] { return outcomes->failures(desk::web_error::CANNOT_CONNECT) > 1; }, 8s));
        // ...but then, and the page is there again. The bound only proves
        // that the retry comes: a loaded machine may take long over it.
        EXPECT_TRUE(eventually([&] { return outcomes->failures(desk::web_error::CANNOT_CONNECT) > 1; }, 60s));
        EXPECT_TRUE(eventually([&] { return shows_offline_page(app); }));
        EXPECT_EQ(in_page(app, "main", "return U;"), retry);
      });
  EXPECT_EQ(code, 0);
}

// A navigation that a newer one replaces ends cancelled, and that shows
// nothing: the newer page stays.
TEST(OfflinePageE2E, ACancelledNavigationShowsNothing) {
  trusted_site().route("/slow", [](const Request&) {
    return Response{200, "text/html; charset=utf-8", "<!doctype html><p id=marker>slow</p>", {}, 3000ms};
  });
  trusted_site().page("/quick", "<!doctype html><title>quick</title><p id=marker>the quick page</p>");
  auto outcomes = std::make_shared<Outcomes>();
  const int code = run_app(
      context(assets({{"/index.html", INDEX}})), test_handler(std::make_shared<Inbox>()),
      [&](desk::App& app) {
        return main_window_with_offline_page(app, trusted_site().origin() + "/quick?first", {"T", "https://127.0.0.1/"},
                                             outcomes);
      },
      [&](desk::App app) {
        ASSERT_TRUE(loaded(app, "main", trusted_site().origin() + "/quick?first"));
        const desk::Window main = *app.get_window("main");
        ASSERT_TRUE(main.navigate(parse(trusted_site().origin() + "/slow")));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(main.navigate(parse(trusted_site().origin() + "/quick?second")));
        ASSERT_TRUE(eventually([&] { return outcomes->failures(desk::web_error::OPERATION_CANCELED) == 1; }));
        ASSERT_TRUE(loaded(app, "main", trusted_site().origin() + "/quick?second"));
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(text_of(app, "#marker"), "the quick page");
        EXPECT_FALSE(shows_offline_page(app));
      });
  EXPECT_EQ(code, 0);
}

// The real set-up step with the built-in panel address, whose host does not
// resolve here: the offline page under the program's display name, retrying
// exactly that address.
TEST(OfflinePageE2E, TheSetUpStepPutsItOnTheMainWindow) {
  ::setenv("HALVO_SHARED_SIGNIN", "0", 1);
  ::setenv("LANGUAGE", "en", 1);
  const int code = run_app(
      context(assets({{"/index.html", INDEX}})), test_handler(std::make_shared<Inbox>()),
      // The window's title is its label in these tests.
      [](desk::App& app) { return setup_app(app, StartParams{"main", PANEL_URL}); },
      [](desk::App app) {
        ASSERT_TRUE(eventually([&] { return shows_offline_page(app); }, 60s));
        EXPECT_EQ(in_page(app, "main", "return document.title;"), "Tarnwick Studio");
        EXPECT_EQ(in_page(app, "main", "return U;"), std::string(PANEL_URL));
        const Json line = text_of(app, "small");
        ASSERT_TRUE(line.is_string());
        EXPECT_TRUE(line.get<std::string>().starts_with(ERROR_LINE)) << line;
        (void)screenshot("OfflinePageE2E.set-up");
      });
  ::unsetenv("HALVO_SHARED_SIGNIN");
  ::unsetenv("LANGUAGE");
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace e2e
