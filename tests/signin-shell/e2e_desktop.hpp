// The desktop as a pager sees it: which window the program shows, which one
// has the focus, and asking the window manager to move the focus. Kept apart
// from the tests: the X11 headers define macros (Status, None, Bool) that
// collide with other names.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace signin_e2e {

class Desktop {
 public:
  using WindowId = unsigned long;

  Desktop();  // on DISPLAY; throws when there is none
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // A window manager has taken the screen.
  [[nodiscard]] bool window_manager_running();
  // The managed window whose WM_CLASS class is `wm_class`.
  [[nodiscard]] std::optional<WindowId> find_window(const std::string& wm_class, std::chrono::milliseconds timeout);
  // A small window of the test's own, shown; the window manager focuses it.
  [[nodiscard]] WindowId open_other_window();
  void activate(WindowId window);
  [[nodiscard]] std::optional<WindowId> active_window();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace signin_e2e
