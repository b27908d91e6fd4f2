// Events from the program and from pages to the pages that listen.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "support.hpp"

namespace e2e {
namespace {

constexpr const char* PAGE = "<!doctype html><title>events</title><p>events</p>";

// Each page keeps what reached its listeners.
constexpr const char* LISTEN = R"(
  window.got = window.got || [];
  await __DESK__.listen(EVENT, (event) => window.got.push(event));
  return true;)";

std::string listen_to(const std::string& event) {
  std::string body = LISTEN;
  body.replace(body.find("EVENT"), 5, Json(event).dump());
  return body;
}

Json got(const desk::App& app, const std::string& label) { return in_page(app, label, "return window.got;"); }

TEST(Events, ReachTheListeningPagesOnly) {
  auto inbox = std::make_shared<Inbox>();
  const int code = run_app(
      context(assets({{"/index.html", PAGE}})), test_handler(inbox),
      [&](desk::App& app) -> desk::Status {
        for (const char* label : {"main", "win-other"})
          if (auto built = app.build_window(window_config(label, desk::AppPage{"index.html"})); !built)
            return desk::fail(built.error());
        return {};
      },
      [&](desk::App app) {
        ASSERT_TRUE(loaded(app, "main", "desk://localhost/"));
        ASSERT_TRUE(loaded(app, "win-other", "desk://localhost/"));
        ASSERT_EQ(in_page(app, "main", listen_to("tick")), true);
        ASSERT_EQ(in_page(app, "win-other", listen_to("other")), true);

        // From the program, on a thread of its own.
        ASSERT_TRUE(app.emit("tick", {{"n", 1}, {"text", "zwölf"}}));
        const Json first = Json::array({{{"event", "tick"}, {"id", 1}, {"payload", {{"n", 1}, {"text", "zwölf"}}}}});
        EXPECT_TRUE(eventually([&] { return got(app, "main") == first; })) << got(app, "main");

        // From a page, through the framework's own command.
        EXPECT_EQ(in_page(app, "win-other",
                          "return await __DESK__.invoke('plugin:event|emit', {event: 'other', payload: [2]});"),
                  nullptr);
        EXPECT_TRUE(eventually([&] { return got(app, "win-other").size() == 1; })) << got(app, "win-other");
        EXPECT_EQ(got(app, "win-other")[0]["payload"], Json::array({2}));

        // Neither page got the other's event: what arrived in each is
        // exactly what it listened to.
        ASSERT_TRUE(app.emit("tick", {{"n", 2}}));
        EXPECT_TRUE(eventually([&] { return got(app, "main").size() == 2; }));
        EXPECT_EQ(got(app, "main")[1]["payload"], Json({{"n", 2}}));
        EXPECT_EQ(got(app, "win-other").size(), 1u);

        // Once unlistened, and after a new document, nothing arrives.
        EXPECT_EQ(in_page(app, "main", R"(
          const stop = await __DESK__.listen('gone', (event) => window.got.push(event));
          await stop();
          return true;)"),
                  true);
        ASSERT_TRUE(app.emit("gone", {}));
        ASSERT_TRUE(app.emit("tick", {{"n", 3}}));
        EXPECT_TRUE(eventually([&] { return got(app, "main").size() == 3; }));
        EXPECT_EQ(got(app, "main")[2]["payload"], Json({{"n", 3}}));

        auto other = app.get_window("win-other");
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->navigate(parse("desk://localhost/index.html?second")));
        ASSERT_TRUE(loaded(app, "win-other", "desk://localhost/index.html?second"));
        EXPECT_EQ(in_page(app, "win-other", "window.got = []; return true;"), true);
        ASSERT_TRUE(app.emit("other", {{"n", 4}}));
        // An event that does reach a page, sent after: when it is there,
        // the one before it would have been too.
        ASSERT_TRUE(app.emit("tick", {{"n", 5}}));
        EXPECT_TRUE(eventually([&] { return got(app, "main").size() == 4; }));
        EXPECT_EQ(got(app, "win-other"), Json::array());
      });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace e2e
