#include "setup.hpp"

#include <unicode/utf8.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "commands.hpp"
#include "display_name.hpp"
#include "offline_page.hpp"
#include "page_scripts.hpp"
#include "platform/app_identity.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "platform/thread.hpp"
#include "script_literal.hpp"
#include "signin_start.hpp"
#include "signin_watch.hpp"
#include "updater.hpp"
#include "url/url.hpp"

namespace {

bool starts_with_http(std::string_view address) { return address.size() >= 4 && address.substr(0, 4) == "http"; }

// The last run of characters that are not white space, or "".
std::string_view last_token(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto end = static_cast<std::int32_t>(text.size());
  // Step back over trailing white space.
  while (end > 0) {
    std::int32_t pos = end;
    UChar32 c = 0;
    U8_PREV(bytes, 0, pos, c);
    if (c < 0 || !platform::is_white_space(static_cast<char32_t>(c))) break;
    end = pos;
  }
  std::int32_t begin = end;
  while (begin > 0) {
    std::int32_t pos = begin;
    UChar32 c = 0;
    U8_PREV(bytes, 0, pos, c);
    if (c >= 0 && platform::is_white_space(static_cast<char32_t>(c))) break;
    begin = pos;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// An optional "+" and one or more ASCII digits, at most 4294967295.
std::optional<std::uint32_t> parse_u32(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : token) {
    if (!platform::is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The language identifier in the candidate's registry key, when its value
// reads as a number.
std::optional<std::uint32_t> installer_language(const std::string& candidate, const std::string& product) {
  platform::SpawnOptions reg{
      "reg", {"query", "HKCU\\Software\\" + candidate + "\\" + product, "/v", "Installer Language"}};
  reg.stdin_stream = platform::Stream::Null;
  reg.stdout_stream = platform::Stream::Capture;
  reg.stderr_stream = platform::Stream::Null;
  auto output = platform::run_and_collect(reg);
  if (!output) return std::nullopt;
  const std::string text = platform::decode_utf8_lossy(output->stdout_bytes);
  const std::string_view token = last_token(text);
  if (token.empty()) return std::nullopt;
  // reg prints a number-typed value in hex ("0x429"), which does not count.
  return parse_u32(token);
}

}  // namespace

std::string choose_panel_address(std::span<const std::string_view> args) {
  const std::string builtin(PANEL_URL);
  if (args.size() < 2) return builtin;
  const auto given = url::parse(args[1]);
  const auto panel = url::parse(PANEL_URL);
  if (!given || !panel) return builtin;
  if (given->scheme() != "https") return builtin;
  if (!given->has_host() || !url::hosts_equal(*given, *panel)) return builtin;
  // The parser's text, not the argument's: set-up and the offline page tell
  // a web address by its leading "http", which an accepted argument need not
  // have as written ("HTTPS://…", a leading blank).
  return given->href();
}

std::string detect_boot_language(const desk::Config& config) {
  const std::string product = config.product_name.value_or("");
  std::vector<std::string> candidates;
  if (config.bundle.publisher) candidates.push_back(*config.bundle.publisher);
  const std::string& identifier = config.identifier;
  if (const auto dot = identifier.find('.'); dot != std::string::npos) {
    const std::string rest = identifier.substr(dot + 1);
    candidates.push_back(rest.substr(0, rest.find('.')));
  }
  for (const auto& candidate : candidates) {
    const auto language = installer_language(candidate, product);
    if (!language) continue;
    // The primary language; a number of any other language ends the search.
    switch (*language & 0x3ff) {
      case 0x29: return "fa";
      case 0x09: return "en";
      case 0x01: return "ar";
      default: return "";
    }
  }
  return "";
}

desk::Result<desk::WebviewUrl> main_window_address(std::string_view start_address) {
  if (!starts_with_http(start_address)) return desk::WebviewUrl{desk::AppPage{"index.html"}};
  auto parsed = url::parse(start_address);
  if (!parsed) return desk::fail("invalid start address");
  return desk::WebviewUrl{std::move(*parsed)};
}

std::string main_window_script(std::string_view panel_url, std::string_view boot_language) {
  std::string script = "window.__HV_PANEL_URL=";
  script += script_string_literal(panel_url);
  script += ";\nwindow.__HV_BOOT_LANG=";
  script += script_string_literal(boot_language);
  script += ";\n";
  script += BRIDGE_SCRIPT;
  return script;
}

desk::WindowConfig main_window_config(desk::WebviewUrl address, std::string title, std::string script) {
  desk::WindowConfig config;
  config.label = "main";
  config.url = std::move(address);
  config.title = std::move(title);
  config.width = 1280;
  config.height = 800;
  config.min_width = 480;
  config.min_height = 360;
  config.visible = true;
  config.maximized = true;
  config.init_script = std::move(script);
  return config;
}

desk::Status setup_app(desk::App& app, StartParams params) {
  const std::string_view panel_url = params.panel_url;

  // 1. The updater's state, before anything can call the update commands.
  app.manage(std::make_shared<UpdateSlot>());

  // 2. The start address: the shared sign-in's hand-off to a signed-in
  //    session, or the panel address.
  const std::string start_address = start_shared_signin(panel_url);

  // 3. The start rule.
  auto address = main_window_address(start_address);
  if (!address) return desk::fail(address.error());

  // 4. The boot language that the installer left behind.
  const std::string boot_language = detect_boot_language(app.context().config);

  // 5. The main window. Its script carries the panel address, not the start
  //    address: the page's scope is the panel, also after a hand-off. The
  //    toolkit's start reset the window class that start-up gave the
  //    program; windows take it when they are made.
  platform::set_window_class(app.context().config.identifier);
  auto window = app.build_window(main_window_config(std::move(*address), std::move(params.display_name),
                                                    main_window_script(panel_url, boot_language)));
  if (!window) return desk::fail(window.error());

  // 6. The offline page, for a panel on the web. Its retry goes to the panel
  //    address, never to a hand-off address the window may have started at.
  if (starts_with_http(panel_url)) {
    OfflinePage offline{app_display_name(), std::string(panel_url)};
    (void)window->with_native_webview([offline = std::move(offline)](desk::NativeWebview& webview) {
      install_offline_page(webview, offline);
    });
  }

  // 7. With the shared sign-in on: the focus hook and the signed-out watcher,
  //    whatever the start decision gave. Both go back to the panel address
  //    after a sign-out elsewhere, never to a hand-off address.
  if (shared_signin_enabled()) {
    (void)window->on_window_event(focus_hook(*window, std::string(panel_url)));
    WatchTarget watch_target{*window, std::string(panel_url)};
    auto watcher = platform::start_detached_thread(
        [watch_target = std::move(watch_target)]() mutable { signed_out_watcher(std::move(watch_target)); });
    if (!watcher) return desk::fail("cannot start the signed-out watcher: " + watcher.error());
  }

  return {};
}
