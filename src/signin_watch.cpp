#include "signin_watch.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "shared_signin/lock.hpp"
#include "shared_signin/log.hpp"
#include "signin_start.hpp"
#include "url/url.hpp"

namespace {

constexpr std::chrono::nanoseconds WATCH_INTERVAL = std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);

}  // namespace

bool check_signed_out_elsewhere(const desk::Window& window, std::string_view panel_url) {
  const std::int64_t stamp = shared_signin::read_signed_out_at(shared_signin::signin_dir());
  // No lock and no compare-and-exchange: two checks that overlap may both
  // react, which only clears and navigates twice.
  if (stamp > LAST_SEEN_SIGNED_OUT_AT.load()) {
    LAST_SEEN_SIGNED_OUT_AT.exchange(stamp);
    shared_signin::signin_log(
        "signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    (void)window.clear_browsing_data();
    if (std::optional<url::Url> panel = url::parse(panel_url)) return window.navigate(*panel).has_value();
  }
  // Whether the window still answers at all.
  return window.current_url().has_value();
}

void signed_out_watcher(WatchTarget target) {
  do {
    std::this_thread::sleep_for(WATCH_INTERVAL);
  } while (check_signed_out_elsewhere(target.window, target.panel_url));
}

std::function<void(const desk::WindowEvent&)> focus_hook(const desk::Window& window, std::string panel_url) {
  return [hooked = std::weak_ptr<desk::WindowBackend>(window.backend()),
          panel_url = std::move(panel_url)](const desk::WindowEvent& event) {
    if (event.kind != desk::WindowEvent::Kind::Focused || !event.focused) return;
    if (std::shared_ptr<desk::WindowBackend> backend = hooked.lock()) {
      (void)check_signed_out_elsewhere(desk::Window(std::move(backend)), panel_url);
    }
  };
}
