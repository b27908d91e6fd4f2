// Addresses, navigation outcomes, the built-in error page switch, pages
// from a text, browsing data and the local origin's assets.
#include <gtest/gtest.h>

#include <atomic>

#include "framework/native.hpp"
#include "harness.hpp"
#include "support.hpp"

namespace e2e {
namespace {

// Each page carries its own text under the id marker, so reading that one element tells which
// asset was really served, whatever address was asked for.
constexpr const char* INDEX = "<!doctype html><title>index</title><p id=marker>the index page</p>";
constexpr const char* OTHER = "<!doctype html><title>other</title><p id=marker>the other page</p>";

// Reads the text of the element with the id marker, or the whole body text when the page has none,
// as with WebKit's own error page. A result that is not a string, such as the {"error": text}
// object of in_page, comes back as its JSON dump, so a script that threw shows up in the failed
// comparison.
std::string marker(const desk::App& app, const std::string& label) {
  const Json text = in_page(app, label, "return document.getElementById('marker')?.textContent ?? document.body.textContent;");
  return text.is_string() ? text.get<std::string>() : text.dump();
}

// The window "main" on the address, every navigation outcome recorded.
desk::Status open_recording(desk::App& app, desk::WebviewUrl address,
                            const std::shared_ptr<Record<desk::NavigationCompleted>>& outcomes) {
  // The handler has to be attached before the first load finishes, because the tests take entry 0
  // of the record to be the outcome of this very address.
  auto main = app.build_window(window_config("main", std::move(address)));
  if (!main) return desk::fail(main.error());
  // The handler holds its own share of the record, so the record lives as long as either the
  // handler or the test needs it.
  return main->with_native_webview([outcomes](desk::NativeWebview& webview) {
    (void)webview.add_navigation_completed(
        [outcomes](desk::NativeWebview&, const desk::NavigationCompleted& outcome) { outcomes->add(outcome); });
  });
}

TEST(Assets, EveryPathOfTheLocalOriginFallsBackToAPage) {
  struct Case {
    const char* path;
    const char* shows;
  };
  // The last case joins two rules: caf%C3%A9 is decoded to café, and then ".html" is added to
  // reach the asset "/café.html".
  const Case cases[] = {
      {"index.html", "the index page"},
      {"other", "the other page"},            // path + ".html"
      {"docs/", "the docs index"},            // path + "index.html"
      {"docs", "the docs index"},             // path + "/index.html"
      {"no/such/file.js", "the index page"},  // "index.html" at last
      {"caf%C3%A9", "the café page"},         // percent-encoded in the address
  };
  const int code = run_app(
      context(assets({{"/index.html", INDEX},
                      {"/other.html", OTHER},
                      {"/docs/index.html", "<!doctype html><p id=marker>the docs index</p>"},
                      {"/café.html", "<!doctype html><meta charset=utf-8><p id=marker>the café page</p>"}})),
      test_handler(std::make_shared<Inbox>()),
      [&](desk::App& app) -> desk::Status {
        auto main = app.build_window(window_config("main", desk::AppPage{"index.html"}));
        return main ? desk::Status{} : desk::fail(main.error());
      },
      [&](desk::App app) {
        auto main = *app.get_window("main");
        for (const Case& c : cases) {
          SCOPED_TRACE(c.path);
          const std::string address = std::string("desk://localhost/") + c.path;
          ASSERT_TRUE(main.navigate(parse(address)));
          ASSERT_TRUE(loaded(app, "main", address));
          EXPECT_EQ(marker(app, "main"), c.shows);
          const auto current = main.current_url();
          ASSERT_TRUE(current);
          // The fallback chooses the content only. The window keeps the address as it was asked,
          // so "docs" does not turn into "docs/index.html" and the percent-encoding stays.
          EXPECT_EQ(current->href(), address);
        }
      });
  // A failed ASSERT leaves only the driver function, after which the application still ends with
  // 0. What this check catches is an application that could not be built (-1), where none of the
  // driver's checks would have run.
  EXPECT_EQ(code, 0);
}

TEST(Assets, AnAddressWithNoAssetToServeFailsItsLoad) {
  auto outcomes = std::make_shared<Record<desk::NavigationCompleted>>();
  const int code = run_app(
      context(assets({{"/page.html", OTHER}})), test_handler(std::make_shared<Inbox>()),
      [&](desk::App& app) { return open_recording(app, desk::AppPage{"page.html"}, outcomes); },
      [&](desk::App app) {
        auto main = *app.get_window("main");
        // The first load must be on record before the loop starts, or its outcome would be
        // mistaken for that of the first bad address.
        ASSERT_TRUE(eventually([&] { return outcomes->size() == 1; }));
        EXPECT_EQ(outcomes->at(0).is_success, true);
        // No index page to fall back to, and a host the origin does not have.
        for (const char* address : {"desk://localhost/missing", "desk://elsewhere/page.html"}) {
          SCOPED_TRACE(address);
          // Taken before navigating, so that it is the index of the next outcome: 1 for the first
          // address, 2 for the second.
          const std::size_t before = outcomes->size();
          ASSERT_TRUE(main.navigate(parse(address)));
          ASSERT_TRUE(eventually([&] { return outcomes->size() > before; }));
          EXPECT_EQ(outcomes->at(before).is_success, false);
        }
      });
  EXPECT_EQ(code, 0);
}

TEST(Navigation, OutcomesReachTheHandlerWithTheirStatus) {
  trusted_site().page("/ok", "<!doctype html><p id=marker>ok</p>");
  // The 4000 ms keep this navigation unfinished while the test replaces it some 300 ms after
  // asking for it.
  trusted_site().route("/slow", [](const Request&) {
    return Response{200, "text/html", "<p id=marker>slow</p>", {}, std::chrono::milliseconds(4000)};
  });
  rogue_site().page("/", "<p>should never show</p>");
  auto outcomes = std::make_shared<Record<desk::NavigationCompleted>>();
  const std::string ok = trusted_site().origin() + "/ok";

  const int code = run_app(
      context(assets({{"/index.html", INDEX}})), test_handler(std::make_shared<Inbox>()),
      [&](desk::App& app) -> desk::Status {
        auto main = app.build_window(window_config("main", parse(ok)));
        if (!main) return desk::fail(main.error());
        return main->with_native_webview([outcomes](desk::NativeWebview& webview) {
          webview.set_builtin_error_page_enabled(false);
          (void)webview.add_navigation_completed([outcomes](desk::NativeWebview& sender, const desk::NavigationCompleted& outcome) {
            outcomes->add(outcome);
            // A cancelled navigation gets no offline page, since loading one would in turn replace
            // the newer navigation that caused the cancelling. The offline page ends in success
            // and so does not set off another. Its text holds the status, which lets the driver
            // match the page to the failure.
            if (outcome.is_success == false && outcome.web_error_status != desk::web_error::OPERATION_CANCELED)
              (void)sender.navigate_to_string("<!doctype html><p id=marker>offline " +
                                              std::to_string(outcome.web_error_status.value_or(-1)) + "</p>");
          });
        });
      },
      [&](desk::App app) {
        auto main = *app.get_window("main");
        // Waits for a total counted from the start of the application, not for that many more.
        // When time runs out it lists every outcome so far, as the count alone would not tell what
        // went wrong.
        auto next = [&](std::size_t count) {
          if (eventually([&] { return outcomes->size() >= count; }, 60s)) return true;
          for (const auto& outcome : outcomes->items())
            ADD_FAILURE() << "so far: " << (outcome.is_success == true ? "success" : "failure ")
                          << outcome.web_error_status.value_or(-1);
          return false;
        };

        ASSERT_TRUE(next(1));
        EXPECT_EQ(outcomes->at(0).is_success, true);
        EXPECT_EQ(marker(app, "main"), "ok");

        struct Failure {
          const char* name;
          std::string address;
          std::vector<std::int32_t> statuses;
        };
        // On a busy machine WebKit sometimes gives up the connection to a
        // host with a bad certificate before it has told of the certificate.
        const Failure failures[] = {
            {"refused", "https://127.0.0.1:444/", {desk::web_error::CANNOT_CONNECT}},
            {"untrusted certificate", rogue_site().origin() + "/",
             {desk::web_error::CERTIFICATE_INVALID, desk::web_error::CONNECTION_ABORTED}},
        };
        // The number of outcomes already accounted for, starting with the load of /ok. Each
        // failure adds two, the failure at index seen and its offline page at seen + 1, so the
        // loop uses 1 and 2, then 3 and 4, and leaves 5.
        std::size_t seen = 1;
        for (const Failure& failure : failures) {
          SCOPED_TRACE(failure.name);
          ASSERT_TRUE(main.navigate(parse(failure.address)));
          // The failure, then the page from the text that replaced
          // WebKit's own error page.
          ASSERT_TRUE(next(seen + 2));
          const desk::NavigationCompleted failed = outcomes->at(seen);
          EXPECT_EQ(failed.is_success, false);
          // Must stop the driver here, because the status is dereferenced in the checks below.
          ASSERT_TRUE(failed.web_error_status);
          EXPECT_NE(std::find(failure.statuses.begin(), failure.statuses.end(), *failed.web_error_status),
                    failure.statuses.end())
              << *failed.web_error_status;
          EXPECT_EQ(outcomes->at(seen + 1).is_success, true);
          EXPECT_TRUE(eventually([&] { return marker(app, "main") == "offline " + std::to_string(*failed.web_error_status); }))
              << marker(app, "main");
          // A page loaded from a text has no address of its own, so the failed address must not
          // remain as the current one.
          EXPECT_EQ(main.current_url()->href(), "about:blank");
          seen += 2;
        }

        // A navigation that a newer one replaces is reported cancelled.
        // While it is under way the window still shows the document it
        // showed before, and says so.
        const auto before = main.current_document();
        ASSERT_TRUE(before);
        ASSERT_TRUE(main.navigate(parse(trusted_site().origin() + "/slow")));
        // Gives the slow navigation time to get under way; the document is then compared while the
        // answer is still outstanding.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(main.current_document().value(), *before);
        ASSERT_TRUE(main.navigate(parse(ok)));
        ASSERT_TRUE(next(seen + 2));
        // With seen at 5, the cancelled load is entry 5 and the load of /ok entry 6: the old
        // navigation is reported before the one that replaced it.
        EXPECT_EQ(outcomes->at(seen).is_success, false);
        EXPECT_EQ(outcomes->at(seen).web_error_status, desk::web_error::OPERATION_CANCELED);
        EXPECT_EQ(outcomes->at(seen + 1).is_success, true);
        EXPECT_EQ(marker(app, "main"), "ok");
        EXPECT_EQ(main.current_url()->href(), ok);
        // The serial grows with a newly shown document, here from the last offline page to /ok.
        EXPECT_GT(main.current_document()->serial, before->serial);
      });
  EXPECT_EQ(code, 0);
}

TEST(Navigation, WebKitsOwnErrorPageStaysWhenNotTurnedOff) {
  auto outcomes = std::make_shared<Record<desk::NavigationCompleted>>();
  const int code = run_app(
      context(assets({{"/index.html", INDEX}})), test_handler(std::make_shared<Inbox>()),
      [&](desk::App& app) { return open_recording(app, parse("https://127.0.0.1:444/"), outcomes); },
      [&](desk::App app) {
        ASSERT_TRUE(eventually([&] { return outcomes->size() >= 1; }, 60s));
        EXPECT_EQ(outcomes->at(0).web_error_status, desk::web_error::CANNOT_CONNECT);
        // WebKit's error page names the address that failed.
        EXPECT_TRUE(eventually([&] { return marker(app, "main").find("127.0.0.1") != std::string::npos; }))
            << marker(app, "main");
        // Showing it was part of the failure, not a navigation of its own.
        EXPECT_EQ(outcomes->size(), 1u);
      });
  EXPECT_EQ(code, 0);
}

// One way of asking for the clearing. The name becomes the last part of the test's name, so
// GoogleTest allows only letters, digits and underscores in it.
struct ClearFrom {
  const char* name;
  bool ui_thread;
};

class BrowsingData : public testing::TestWithParam<ClearFrom> {};

TEST_P(BrowsingData, ClearingRemovesTheCookies) {
  std::atomic<int> asked_with_cookie{0};
  trusted_site().route("/set", [](const Request&) {
    // Path=/ makes the cookie go along to /check as well, Max-Age keeps it valid for an hour, far
    // longer than the test, and without HttpOnly the page's script can read it. If it is missing
    // later, it has not simply expired.
    return Response{200, "text/html", "<p id=marker>set</p>",
                    {{"Set-Cookie", "flavour=mint; Secure; Path=/; Max-Age=3600"}}, {}};
  });
  trusted_site().route("/check", [&](const Request& request) {
    if (request.headers.contains("Cookie")) ++asked_with_cookie;
    return Response{200, "text/html", "<p id=marker>check</p>", {}, {}};
  });
  const std::string site = trusted_site().origin();
  const int code = run_app(
      context(assets({{"/index.html", INDEX}})), test_handler(std::make_shared<Inbox>()),
      [&](desk::App& app) -> desk::Status {
        auto main = app.build_window(window_config("main", parse(site + "/set")));
        return main ? desk::Status{} : desk::fail(main.error());
      },
      [&](desk::App app) {
        auto main = *app.get_window("main");
        ASSERT_TRUE(loaded(app, "main", site + "/set"));
        // Proves that the cookie was stored; without this the checks after the clearing would pass
        // even if it had never been set.
        EXPECT_EQ(in_page(app, "main", "return document.cookie;"), "flavour=mint");

        // Starts out as a failure, so a clearing that never ran cannot pass for a successful one.
        desk::Status cleared = desk::fail("not asked");
        // run_on_ui returns after its function has run, so cleared can be captured by reference
        // and read straight away. In this case the clearing has to complete although its caller
        // occupies the UI thread.
        if (GetParam().ui_thread)
          app.run_on_ui([&] { cleared = main.clear_browsing_data(); });
        else
          cleared = main.clear_browsing_data();
        ASSERT_TRUE(cleared) << cleared.error();

        ASSERT_TRUE(main.navigate(parse(site + "/check")));
        ASSERT_TRUE(loaded(app, "main", site + "/check"));
        // The page's script sees no cookie, and the count after the run shows that no request for
        // /check carried one either.
        EXPECT_EQ(in_page(app, "main", "return document.cookie;"), "");
      });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(asked_with_cookie.load(), 0);
}

// Gives names such as Threads/BrowsingData.ClearingRemovesTheCookies/FromTheUiThread in place of
// bare indices.
INSTANTIATE_TEST_SUITE_P(Threads, BrowsingData,
                         testing::Values(ClearFrom{"FromAnotherThread", false}, ClearFrom{"FromTheUiThread", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
