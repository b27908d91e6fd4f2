// Running a real application in a test: a context with test pages and a
// small access table, a program handler that records what reached it, a
// driver thread that acts like the program and the user, and looks into the
// real windows and pages.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/application.hpp"
#include "framework/context.hpp"
#include "framework/invoke.hpp"

namespace e2e {

using desk::Json;
using namespace std::chrono_literals;

// Pages of the local origin, path ("/index.html") to HTML.
[[nodiscard]] desk::Assets assets(const std::map<std::string, std::string>& pages);

// The commands every test table grants: the test handler's, the event area
// and the application's version query.
[[nodiscard]] std::vector<std::string> standard_commands();

// Grants each command to the windows matching one of the patterns, for the
// local origin and for the trusted test site.
[[nodiscard]] desk::acl::AccessState access(const std::vector<std::string>& commands,
                                            const std::vector<std::string>& windows = {"main", "win-*"});

[[nodiscard]] desk::Context context(desk::Assets pages, desk::acl::AccessState table = access(standard_commands()));

// What arrives from any thread (window events, navigation outcomes), kept in
// order for the driver to look at.
template <class T>
class Record {
 public:
  void add(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  [[nodiscard]] std::vector<T> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  [[nodiscard]] std::size_t size() const { return items().size(); }
  [[nodiscard]] T at(std::size_t i) const { return items().at(i); }

 private:
  mutable std::mutex mutex_;
  std::vector<T> items_;
};

// What reached the program's handler.
class Inbox {
 public:
  void received(const std::string& command, const std::string& window, const Json& payload);
  [[nodiscard]] std::vector<std::string> commands() const;
  [[nodiscard]] int count(const std::string& command) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
};

// "echo" resolves with its payload; "fail" rejects with "boom: " and its
// reason; "later" answers from another thread; anything else is not
// handled.
[[nodiscard]] desk::CommandHandler test_handler(std::shared_ptr<Inbox> inbox);

// Builds and runs the application. `setup` is the set-up step; `drive`
// then runs on a thread of its own. Once drive returns, the application is
// asked to exit with 0 unless it has ended. Returns run()'s exit code, or
// -1 when the application cannot be built.
int run_app(desk::Context context, desk::CommandHandler handler, std::function<desk::Status(desk::App&)> setup,
            std::function<void(desk::App)> drive);

[[nodiscard]] desk::WindowConfig window_config(const std::string& label, desk::WebviewUrl address);
[[nodiscard]] url::Url parse(const std::string& text);

// True as soon as `condition` holds; false when the time runs out. The
// bounds of the waits here prove progress, not speed: they are several times
// what an idle machine needs, since test machines are often loaded.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s);

// The window as GTK sees it (the window's title is its label in tests).
struct Look {
  int width = 0, height = 0;  // inner size
  int x = 0, y = 0, frame_width = 0, frame_height = 0;
  bool visible = false, maximized = false, fullscreen = false, decorated = true;
  int icon_width = 0, icon_height = 0;
  std::string title;
};
[[nodiscard]] std::optional<Look> look(const desk::App& app, const std::string& label);
// The work area of the monitor that the window is on.
[[nodiscard]] std::optional<std::array<int, 4>> work_area(const desk::App& app, const std::string& label);

// Runs `body` as an async function in the page's main world and gives its
// result as JSON; {"error": text} when it threw.
[[nodiscard]] Json in_page(const desk::App& app, const std::string& label, const std::string& body,
                           std::chrono::milliseconds timeout = 60s);

// Waits until the window shows a document whose address starts with
// `prefix` and whose loading has finished.
bool loaded(const desk::App& app, const std::string& label, const std::string& prefix,
            std::chrono::milliseconds timeout = 60s);

}  // namespace e2e
