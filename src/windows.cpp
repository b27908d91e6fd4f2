#include "windows.hpp"

#include <algorithm>
#include <string_view>

#include "own_page.hpp"
#include "page_scripts.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "script_literal.hpp"
#include "url/url.hpp"

namespace {

using desk::Json;
using desk::Result;

constexpr std::size_t MAX_LABEL = 48;
constexpr std::string_view DEFAULT_LABEL = "halvo-game";
constexpr std::string_view BRAND_TITLE = "\u0647\u0627\u0644\u0648\u0648";  // هالوو

// Logical pixels: the default, raised to the lower bound, then lowered to the upper.
struct SizeRule {
  double fallback;
  double low;
  double high;
  [[nodiscard]] double apply(std::optional<double> value) const {
    return std::min(std::max(value.value_or(fallback), low), high);
  }
};
constexpr SizeRule CTL_WIDTH{1280, 320, 7680};
constexpr SizeRule CTL_HEIGHT{800, 240, 4320};
constexpr SizeRule NEW_WIDTH{1280, 480, 7680};
constexpr SizeRule NEW_HEIGHT{800, 360, 4320};

Result<Json> null_or_error(const desk::Status& status) {
  if (!status) return desk::fail(status.error());
  return Json(nullptr);
}

// The checks that both opening commands make, with their own texts.
struct AddressTexts {
  std::string_view no_panel;
  std::string_view bad_address;
  std::string_view foreign_host;
};

struct CheckedAddress {
  url::Url panel;
  url::Url target;
};

// The address must be https on the host of PANEL_URL, which is parsed afresh
// here; port, path, query, fragment and user information are not compared.
Result<CheckedAddress> check_address(const std::string& address, const AddressTexts& texts) {
  auto panel = url::parse(PANEL_URL);
  if (!panel) return desk::fail(std::string(texts.no_panel));
  auto target = url::parse(address);
  if (!target) return desk::fail(std::string(texts.bad_address));
  if (target->scheme() != "https" || !target->has_host() || !url::hosts_equal(*target, *panel)) {
    return desk::fail(std::string(texts.foreign_host));
  }
  return CheckedAddress{std::move(*panel), std::move(*target)};
}

// A further window's one script: the built-in panel address as the parser
// gives it, whatever the window opens, then the bridge.
std::string further_window_script(const url::Url& panel) {
  std::string script = "window.__HV_PANEL_URL=";
  script += script_string_literal(panel.href());
  script += ";\n";
  script += BRIDGE_SCRIPT;
  return script;
}

}  // namespace

std::string clean_window_label(const std::optional<std::string>& label) {
  const std::string_view from = label ? std::string_view(*label) : DEFAULT_LABEL;
  std::string kept;
  for (char c : from) {
    if (kept.size() == MAX_LABEL) break;
    if (platform::is_ascii_alnum(c) || c == '_' || c == '-') kept.push_back(c);
  }
  if (kept.empty()) return std::string(DEFAULT_LABEL);
  return kept;
}

std::string default_window_title(const std::optional<std::string>& title) {
  return title ? *title : std::string(BRAND_TITLE);
}

Result<Json> halvo_window_ctl(const desk::Window& window, const std::string& op, std::optional<double> width,
                              std::optional<double> height) {
  if (op == "size") {
    // A fullscreen or maximised window cannot take a size of its own.
    (void)window.set_fullscreen(false);
    (void)window.unmaximize();
    auto sized = window.set_inner_size(CTL_WIDTH.apply(width), CTL_HEIGHT.apply(height));
    if (!sized) return desk::fail(sized.error());
    (void)window.center();
    return Json(nullptr);
  }
  if (op == "close") return null_or_error(window.close());
  if (op == "front") {
    (void)window.show();
    return null_or_error(window.focus());
  }
  if (op == "framed") return null_or_error(window.set_decorations(true));
  if (op == "frameless") return null_or_error(window.set_decorations(false));
  if (op == "maximize") return null_or_error(window.maximize());
  if (op == "fullscreen") return null_or_error(window.set_fullscreen(true));
  return desk::fail("halvo_window_ctl: unknown op");
}

Result<Json> halvo_open_window(const desk::App& app, const std::string& url, std::optional<double> width,
                               std::optional<double> height, const std::optional<std::string>& label,
                               const std::optional<std::string>& title) {
  // 1.-3.
  auto checked = check_address(url, {"halvo_open_window: no panel address", "halvo_open_window: bad address",
                                     "halvo_open_window: foreign host refused"});
  if (!checked) return desk::fail(checked.error());
  // 4.-5. Labels are unique: an existing window only comes forward.
  const std::string window_label = clean_window_label(label);
  if (auto existing = app.get_window(window_label)) {
    (void)existing->show();
    (void)existing->focus();
    return Json(nullptr);
  }
  // 6.-7.
  desk::WindowConfig config;
  config.label = window_label;
  config.url = checked->target;
  config.title = default_window_title(title);
  config.width = NEW_WIDTH.apply(width);
  config.height = NEW_HEIGHT.apply(height);
  config.focused = true;
  config.webview_focused = true;
  config.init_script = further_window_script(checked->panel);
  auto built = app.build_window(std::move(config));
  if (!built) return desk::fail(built.error());
  // 8.
  (void)built->focus();
  return Json(nullptr);
}

Result<Json> halvo_open_app_window(const std::string& url) {
  // 1.-3.
  auto checked = check_address(url, {"halvo_open_app_window: no panel address", "bad address", "foreign host refused"});
  if (!checked) return desk::fail(checked.error());
  // 4.
  auto exe = platform::current_exe();
  if (!exe) return desk::fail(exe.error());
  // 5.-6. The copy gets the address as the parser writes it, and we do not
  // wait for it; a reaper collects it when it ends.
  platform::SpawnOptions options;
  options.program = exe->string();
  options.args = {checked->target.href()};
  return null_or_error(platform::spawn_detached(options));
}
