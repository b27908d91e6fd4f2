// Window operations on real windows, as the window manager carries them out.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <atomic>

#include "harness.hpp"
#include "support.hpp"

namespace e2e {
namespace {

constexpr const char* PAGE = "<!doctype html><title>window</title><p>window</p>";

bool has(const Record<desk::WindowEvent>& log, desk::WindowEvent::Kind kind,
         std::optional<bool> focused = std::nullopt) {
  const auto events = log.items();
  return std::any_of(events.begin(), events.end(), [&](const desk::WindowEvent& event) {
    return event.kind == kind && (!focused || event.focused == *focused);
  });
}

bool size_is(const desk::App& app, const std::string& label, int width, int height) {
  return eventually([&] {
    const auto seen = look(app, label);
    return seen && seen->width == width && seen->height == height;
  });
}

TEST(Windows, SizesStatesAndEventsAsTheWindowManagerShowsThem) {
  auto log = std::make_shared<Record<desk::WindowEvent>>();
  const int code = run_app(
      context(assets({{"/index.html", PAGE}})), test_handler(std::make_shared<Inbox>()),
      [&](desk::App& app) -> desk::Status {
        auto config = window_config("main", desk::AppPage{"index.html"});
        config.width = 900;
        config.height = 640;
        config.min_width = 480;
        config.min_height = 360;
        config.maximized = true;
        auto main = app.build_window(config);
        if (!main) return desk::fail(main.error());
        return main->on_window_event([log](const desk::WindowEvent& event) { log->add(event); });
      },
      [&](desk::App app) {
        auto main = app.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(loaded(app, "main", "desk://localhost/"));

        // Built maximised, with the default window icon.
        ASSERT_TRUE(eventually([&] { return look(app, "main") && look(app, "main")->maximized; }));
        const Look maximised = *look(app, "main");
        EXPECT_GT(maximised.width, 900);
        EXPECT_GT(maximised.height, 640);
        EXPECT_EQ(maximised.icon_width, 16);
        EXPECT_EQ(maximised.icon_height, 16);
        EXPECT_EQ(maximised.title, "main");

        // Un-maximising gives back the restored size.
        ASSERT_TRUE(main->unmaximize());
        EXPECT_TRUE(eventually([&] { return !look(app, "main")->maximized; }));
        EXPECT_TRUE(size_is(app, "main", 900, 640)) << look(app, "main")->width << "x" << look(app, "main")->height;
        // The page learns of its new size a moment later.
        EXPECT_TRUE(eventually([&] {
          return in_page(app, "main", "return [innerWidth, innerHeight];") == Json::array({900, 640});
        })) << in_page(app, "main", "return [innerWidth, innerHeight];");

        // The smallest size holds.
        ASSERT_TRUE(main->set_inner_size(100, 100));
        EXPECT_TRUE(size_is(app, "main", 480, 360)) << look(app, "main")->width << "x" << look(app, "main")->height;

        // A new size, centred on the monitor at once.
        ASSERT_TRUE(main->set_inner_size(1000, 700));
        ASSERT_TRUE(main->center());
        EXPECT_TRUE(size_is(app, "main", 1000, 700));
        const auto area = work_area(app, "main");
        ASSERT_TRUE(area);
        EXPECT_TRUE(eventually([&] {
          const Look now = *look(app, "main");
          const int centre_x = now.x + now.frame_width / 2, centre_y = now.y + now.frame_height / 2;
          return std::abs(centre_x - ((*area)[0] + (*area)[2] / 2)) <= 2 &&
                 std::abs(centre_y - ((*area)[1] + (*area)[3] / 2)) <= 2;
        })) << look(app, "main")->x << "," << look(app, "main")->y;

        ASSERT_TRUE(main->maximize());
        EXPECT_TRUE(eventually([&] { return look(app, "main")->maximized; }));
        ASSERT_TRUE(main->unmaximize());
        EXPECT_TRUE(size_is(app, "main", 1000, 700));

        ASSERT_TRUE(main->set_fullscreen(true));
        EXPECT_TRUE(eventually([&] { return look(app, "main")->fullscreen; }));
        ASSERT_TRUE(main->set_fullscreen(false));
        EXPECT_TRUE(eventually([&] { return !look(app, "main")->fullscreen; }));
        EXPECT_TRUE(size_is(app, "main", 1000, 700));

        ASSERT_TRUE(main->set_decorations(false));
        EXPECT_TRUE(eventually([&] { return !look(app, "main")->decorated; }));
        ASSERT_TRUE(main->set_decorations(true));
        EXPECT_TRUE(eventually([&] { return look(app, "main")->decorated; }));

        ASSERT_TRUE(main->focus());
        EXPECT_TRUE(eventually([&] { return has(*log, desk::WindowEvent::Kind::Focused, true); }));
        EXPECT_TRUE(has(*log, desk::WindowEvent::Kind::Resized));
        EXPECT_TRUE(has(*log, desk::WindowEvent::Kind::Moved));

        // Labels are unique.
        auto again = app.build_window(window_config("main", desk::AppPage{"index.html"}));
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "a window labelled \"main\" already exists");

        // A hidden window shows on request.
        auto hidden_config = window_config("win-hidden", desk::AppPage{"index.html"});
        hidden_config.visible = false;
        auto hidden = app.build_window(hidden_config);
        ASSERT_TRUE(hidden);
        EXPECT_FALSE(look(app, "win-hidden").has_value());
        ASSERT_TRUE(hidden->show());
        EXPECT_TRUE(eventually([&] { return look(app, "win-hidden") && look(app, "win-hidden")->visible; }));

        // The user closes the window: asked, then gone; every later
        // operation fails with a text.
        app.run_on_ui([&] {
          GList* all = gtk_window_list_toplevels();
          for (GList* item = all; item; item = item->next)
            if (const char* title = gtk_window_get_title(GTK_WINDOW(item->data)); title && title == std::string_view("main"))
              gtk_window_close(GTK_WINDOW(item->data));
          g_list_free(all);
        });
        EXPECT_TRUE(eventually([&] { return has(*log, desk::WindowEvent::Kind::Destroyed); }));
        EXPECT_TRUE(has(*log, desk::WindowEvent::Kind::CloseRequested));
        EXPECT_FALSE(app.get_window("main").has_value());
        for (const desk::Status& after :
             {main->show(), main->focus(), main->maximize(), main->set_inner_size(800, 600), main->center(),
              main->close(), main->clear_browsing_data(), main->navigate(parse("desk://localhost/"))}) {
          ASSERT_FALSE(after);
          EXPECT_EQ(after.error(), "window closed");
        }
        EXPECT_FALSE(main->current_url());
        EXPECT_FALSE(main->with_native_webview([](desk::NativeWebview&) {}));

        // The other window was the last one: closing it ends the loop.
        ASSERT_TRUE(hidden->close());
        EXPECT_TRUE(eventually([&] { return !app.exit(1); }));
        const desk::Status gone = hidden->show();
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error(), "the event loop has ended");
        bool ran = false;
        app.run_on_ui([&] { ran = true; });
        EXPECT_FALSE(ran);
      });
  // The last window closed: the loop ended by itself, with 0.
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace e2e
