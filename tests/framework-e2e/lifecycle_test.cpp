// How the application starts and ends, and the way onto the UI thread.
#include <gtest/gtest.h>

#include <thread>

#include "child_modes.hpp"
#include "harness.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "support.hpp"

namespace e2e {
namespace {

constexpr const char* PAGE = "<!doctype html><title>life</title><p>life</p>";

TEST(Lifecycle, ExitFromAnotherThreadEndsTheLoopWithItsCode) {
  std::thread::id ui_thread;
  bool inline_on_ui = false;
  bool built_from_worker = false;
  int exit_answer_after_end = -1;
  const int code = run_app(
      context(assets({{"/index.html", PAGE}})), test_handler(std::make_shared<Inbox>()),
      [&](desk::App& app) -> desk::Status {
        ui_thread = std::this_thread::get_id();
        // Asked on the UI thread itself: runs at once, no deadlock.
        app.run_on_ui([&] { inline_on_ui = app.is_ui_thread(); });
        auto main = app.build_window(window_config("main", desk::AppPage{"index.html"}));
        return main ? desk::Status{} : desk::fail(main.error());
      },
      [&](desk::App app) {
        EXPECT_FALSE(app.is_ui_thread());
        std::thread::id ran_on;
        app.run_on_ui([&] { ran_on = std::this_thread::get_id(); });
        EXPECT_EQ(ran_on, ui_thread);

        // A window built from a worker, and one operation of it asked from
        // the UI thread while a worker waits for the UI thread.
        auto second = app.build_window(window_config("win-second", desk::AppPage{"index.html"}));
        ASSERT_TRUE(second);
        built_from_worker = loaded(app, "win-second", "desk://localhost/");
        desk::Status focused = desk::fail("not asked");
        app.run_on_ui([&] { focused = second->focus(); });
        EXPECT_TRUE(focused);

        // Many threads at once, each waiting for the UI thread.
        std::vector<std::thread> callers;
        std::atomic<int> answered{0};
        for (int i = 0; i < 8; ++i)
          callers.emplace_back([&] {
            for (int j = 0; j < 25; ++j)
              if (second->current_url()) ++answered;
          });
        for (auto& caller : callers) caller.join();
        EXPECT_EQ(answered.load(), 200);

        EXPECT_TRUE(app.exit(7));
        EXPECT_TRUE(eventually([&] { return !app.exit(9); }));
        exit_answer_after_end = app.exit(3) ? 1 : 0;
        const desk::Status late = second->show();
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error(), "the event loop has ended");
        auto late_window = app.build_window(window_config("win-late", desk::AppPage{"index.html"}));
        EXPECT_FALSE(late_window);
      });
  EXPECT_TRUE(inline_on_ui);
  EXPECT_TRUE(built_from_worker);
  // The first exit asked wins; later ones are refused.
  EXPECT_EQ(code, 7);
  EXPECT_EQ(exit_answer_after_end, 0);
}

platform::Result<platform::CollectedOutput> run_child(const std::string& prefix, const char* mode) {
  auto exe = platform::current_exe();
  if (!exe) return platform::fail(exe.error());
  return platform::run_and_collect(
      {"/bin/sh", {"-c", prefix + " exec \"$0\" \"$1\" 2>&1", exe->string(), mode}, platform::Stream::Null});
}

TEST(Lifecycle, AFailedSetUpEndsTheProcessWith101AndItsMessage) {
  auto child = run_child("", SETUP_FAILS_MODE);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->exit_code, 101);
  EXPECT_NE(child->stdout_bytes.find(std::string(SETUP_FAILURE_TEXT) + "\n"), std::string::npos)
      << child->stdout_bytes;
}

// What keeps the application from starting, named with what was really
// missing: no display at all, a display that cannot be opened, a data
// folder the system refuses (with the system's reason).
TEST(Lifecycle, NoDisplayOrDataFolderIsAnErrorThatNamesTheCause) {
  struct Case {
    const char* name;
    const char* environment;
    const char* expected;
  };
  const Case cases[] = {
      {"neither display", "unset DISPLAY WAYLAND_DISPLAY;",
       "no display: GTK cannot be initialised (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
      {"only a Wayland display, and no compositor", "unset DISPLAY; export WAYLAND_DISPLAY=desk-e2e-no-compositor;",
       "no display: GTK cannot be initialised on WAYLAND_DISPLAY desk-e2e-no-compositor\n"},
      {"a data home under a file", "export LC_ALL=C XDG_DATA_HOME=/dev/null/data;",
       "the data folder /dev/null/data/org.example.desk-e2e cannot be created: Not a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = run_child(c.environment, NO_DISPLAY_MODE);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->exit_code, 3) << child->stdout_bytes;
    EXPECT_NE(child->stdout_bytes.find(c.expected), std::string::npos) << child->stdout_bytes;
    EXPECT_EQ(child->stdout_bytes.find("DISPLAY is not set"), std::string::npos) << child->stdout_bytes;
  }
}

}  // namespace
}  // namespace e2e
