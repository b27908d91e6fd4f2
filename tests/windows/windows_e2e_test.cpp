// The window commands on real GTK windows: what "size" and the other ops do
// to a window the window manager shows, and a further window of the panel's
// host with its script.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "commands.hpp"
#include "harness.hpp"
#include "support.hpp"
#include "url/url.hpp"
#include "windows.hpp"

namespace e2e {
namespace {

constexpr const char* PAGE = "<!doctype html><title>page</title><p id=marker>a page</p>";
const std::string BRAND = "\xd9\x87\xd8\xa7\xd9\x84\xd9\x88\xd9\x88";  // هالوو, the default title

bool size_is(const desk::App& app, const std::string& title, int width, int height) {
  return eventually([&] {
    const auto seen = look(app, title);
    return seen && seen->width == width && seen->height == height;
  });
}

// Centred on the work area. Right after the window leaves fullscreen or
// maximised, the framework may still see the frame of that state when it
// centres (none, or another one), which can put the window lower by up to
// half its title bar; the horizontal centre is exact.
bool centred(const desk::App& app, const std::string& title) {
  const auto area = work_area(app, title);
  if (!area) return false;
  return eventually([&] {
    const auto now = look(app, title);
    if (!now) return false;
    const int slack = 2 + (now->frame_height - now->height + 1) / 2;
    const int centre_x = now->x + now->frame_width / 2, centre_y = now->y + now->frame_height / 2;
    return std::abs(centre_x - ((*area)[0] + (*area)[2] / 2)) <= 2 &&
           std::abs(centre_y - ((*area)[1] + (*area)[3] / 2)) <= slack;
  });
}

int windows_titled(const desk::App& app, const std::string& title) {
  int count = 0;
  app.run_on_ui([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item; item = item->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(item->data));
      if (t && title == t && gtk_widget_get_visible(GTK_WIDGET(item->data))) ++count;
    }
    g_list_free(all);
  });
  return count;
}

TEST(WindowCommandsE2E, SizeBringsBackANormalWindowAndCentresIt) {
  const int code = run_app(
      context(assets({{"/index.html", PAGE}})), test_handler(std::make_shared<Inbox>()),
      [](desk::App& app) -> desk::Status {
        auto config = window_config("main", desk::AppPage{"index.html"});
        config.maximized = true;
        auto main = app.build_window(config);
        if (!main) return desk::fail(main.error());
        return {};
      },
      [](desk::App app) {
        const desk::Window main = *app.get_window("main");
        ASSERT_TRUE(eventually([&] { return look(app, "main") && look(app, "main")->maximized; }));

        // From maximised: a normal window of the size, centred.
        ASSERT_EQ(halvo_window_ctl(main, "size", 900.0, 700.0), Json(nullptr));
        EXPECT_TRUE(eventually([&] { return !look(app, "main")->maximized; }));
        EXPECT_TRUE(size_is(app, "main", 900, 700)) << look(app, "main")->width << "x" << look(app, "main")->height;
        EXPECT_TRUE(centred(app, "main")) << look(app, "main")->x << "," << look(app, "main")->y;

        // From fullscreen, with the defaults.
        ASSERT_EQ(halvo_window_ctl(main, "fullscreen", {}, {}), Json(nullptr));
        ASSERT_TRUE(eventually([&] { return look(app, "main")->fullscreen; }));
        ASSERT_EQ(halvo_window_ctl(main, "size", {}, {}), Json(nullptr));
        EXPECT_TRUE(eventually([&] { return !look(app, "main")->fullscreen; }));
        EXPECT_TRUE(size_is(app, "main", 1280, 800)) << look(app, "main")->width << "x" << look(app, "main")->height;
        EXPECT_TRUE(centred(app, "main")) << look(app, "main")->x << "," << look(app, "main")->y;
        EXPECT_TRUE(eventually([&] {
          return in_page(app, "main", "return [innerWidth, innerHeight];") == Json::array({1280, 800});
        })) << in_page(app, "main", "return [innerWidth, innerHeight];").dump();

        // The frame and maximising.
        ASSERT_EQ(halvo_window_ctl(main, "frameless", {}, {}), Json(nullptr));
        EXPECT_TRUE(eventually([&] { return !look(app, "main")->decorated; }));
        ASSERT_EQ(halvo_window_ctl(main, "framed", {}, {}), Json(nullptr));
        EXPECT_TRUE(eventually([&] { return look(app, "main")->decorated; }));
        ASSERT_EQ(halvo_window_ctl(main, "maximize", {}, {}), Json(nullptr));
        EXPECT_TRUE(eventually([&] { return look(app, "main")->maximized; }));
        ASSERT_EQ(halvo_window_ctl(main, "front", {}, {}), Json(nullptr));
        EXPECT_EQ(halvo_window_ctl(main, "Size", {}, {}).error(), "halvo_window_ctl: unknown op");
        EXPECT_TRUE(look(app, "main")->maximized);
      });
  EXPECT_EQ(code, 0);
}

TEST(WindowCommandsE2E, AFurtherWindowOfThePanelsHostCarriesItsScript) {
  const std::string panel = url::parse(PANEL_URL)->href();
  const int code = run_app(
      context(assets({{"/index.html", PAGE}})), test_handler(std::make_shared<Inbox>()),
      [](desk::App& app) -> desk::Status {
        auto main = app.build_window(window_config("main", desk::AppPage{"index.html"}));
        if (!main) return desk::fail(main.error());
        return {};
      },
      [&](desk::App app) {
        ASSERT_TRUE(eventually([&] { return look(app, "main").has_value(); }));
        ASSERT_EQ(halvo_open_window(app, panel + "&battle=1", 100.0, 100.0, std::string("halvo-battle-1"), {}),
                  Json(nullptr));
        ASSERT_TRUE(eventually([&] { return look(app, BRAND).has_value(); }));
        EXPECT_TRUE(size_is(app, BRAND, 480, 360)) << look(app, BRAND)->width << "x" << look(app, BRAND)->height;
        // The built-in panel address in front of the bridge, in the window's document.
        EXPECT_TRUE(eventually([&] {
          return in_page(app, BRAND, "return [window.__HV_PANEL_URL, typeof window.__HV_BOOT_LANG];") ==
                 Json::array({panel, "undefined"});
        })) << in_page(app, BRAND, "return [window.__HV_PANEL_URL, location.href];").dump();

        // The same label again only brings it forward.
        ASSERT_EQ(halvo_open_window(app, panel + "&battle=2", {}, {}, std::string("halvo-battle-1"), std::string("x")),
                  Json(nullptr));
        EXPECT_EQ(windows_titled(app, BRAND), 1);
        EXPECT_EQ(windows_titled(app, "x"), 0);
        (void)screenshot("WindowCommandsE2E.further-window");
      });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace e2e
