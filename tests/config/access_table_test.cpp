// The resolved access table as the framework checks page calls against it.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "config/permissions.hpp"
#include "halvo/build_settings.hpp"

namespace {

using desk::acl::AccessState;
using desk::acl::GrantOrigin;
using desk::acl::PageOrigin;

const AccessState& table() {
  static const halvo::AppContext context = halvo::build_app_context(halvo::embedded_assets());
  return context.access;
}

std::string web(std::string_view rest = "/") { return "https://" + std::string(halvo::build::WEB_HOST) + std::string(rest); }

// The framework's core commands that the default sets grant, by area. The
// application area's query of the framework's own version is the
// framework's to name, so that area lists seven and is counted as eight.
const std::vector<std::pair<std::string, std::vector<std::string>>> CORE_COMMANDS = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
             "version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                "title"}},
};

TEST(AccessTable, HoldsEveryOwnAndCoreDefaultKeyAndNothingElse) {
  const AccessState& state = table();
  std::set<std::string> expected(halvo::permissions::OWN_COMMANDS.begin(), halvo::permissions::OWN_COMMANDS.end());
  for (const auto& [area, commands] : CORE_COMMANDS)
    for (const std::string& command : commands) expected.insert("plugin:" + area + "|" + command);

  std::size_t grants = 0, remote = 0;
  std::vector<std::string> unlisted;
  for (const auto& [key, key_grants] : state.allowed) {
    grants += key_grants.size();
    for (const auto& g : key_grants) remote += g.origin.kind == GrantOrigin::Kind::Remote;
    if (!expected.erase(key)) unlisted.push_back(key);
  }
  EXPECT_EQ(state.allowed.size(), 112u);
  EXPECT_EQ(grants, 448u);
  EXPECT_EQ(remote, 336u);
  EXPECT_TRUE(expected.empty()) << "missing, first: " << (expected.empty() ? "" : *expected.begin());
  // The one key beyond the list: the framework's own version query.
  ASSERT_EQ(unlisted.size(), 1u);
  EXPECT_TRUE(unlisted[0].starts_with("plugin:app|")) << unlisted[0];

  EXPECT_TRUE(state.denied.empty());
  EXPECT_TRUE(state.command_scopes.empty());
  EXPECT_TRUE(state.global_scopes.empty());
  EXPECT_TRUE(state.has_app_manifest);
}

TEST(AccessTable, EveryKeyCarriesTheSameFourGrantsInOrder) {
  const std::vector<std::optional<std::string>> origins = {
      std::nullopt,
      "https://" + std::string(halvo::build::WEB_HOST),
      "https://" + std::string(halvo::build::SECOND_HOST),
      "https://*." + std::string(halvo::build::DOMAIN),
  };
  const auto& allowed = table().allowed;
  ASSERT_FALSE(allowed.empty());
  const auto& grants = allowed.begin()->second;
  ASSERT_EQ(grants.size(), origins.size());
  for (std::size_t i = 0; i < grants.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const auto& g = grants[i];
    if (origins[i]) {
      ASSERT_EQ(g.origin.kind, GrantOrigin::Kind::Remote);
      ASSERT_TRUE(g.origin.pattern.has_value());
      EXPECT_EQ(g.origin.pattern->text(), *origins[i]);
    } else {
      EXPECT_EQ(g.origin.kind, GrantOrigin::Kind::Local);
      EXPECT_FALSE(g.origin.pattern.has_value());
    }
    std::vector<std::string> windows;
    for (const auto& w : g.windows) windows.push_back(w.text());
    EXPECT_EQ(windows, (std::vector<std::string>{"main", "halvo-battle-*", "private-*"}));
    EXPECT_TRUE(g.webviews.empty());
    EXPECT_FALSE(g.scope.has_value());
  }
  for (const auto& [key, key_grants] : allowed) EXPECT_TRUE(key_grants == grants) << key;
}

TEST(AccessTable, ManifestsAreTheOwnOneAndTheTenCoreOnes) {
  const AccessState& state = table();
  std::vector<std::string> names;
  for (const auto& [name, manifest] : state.manifests) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image",
                                             "core:menu", "core:path", "core:resources", "core:tray",
                                             "core:webview", "core:window"}));

  const desk::acl::Manifest& own = state.manifests.at("__app-acl__");
  EXPECT_FALSE(own.default_set.has_value());
  EXPECT_TRUE(own.sets.empty());
  ASSERT_EQ(own.permissions.size(), 40u);
  const auto& allow = own.permissions.at("allow-halvo-signin-forget-here");
  EXPECT_EQ(allow.identifier, "allow-halvo-signin-forget-here");
  EXPECT_EQ(allow.allow, std::vector<std::string>{"halvo_signin_forget_here"});
  EXPECT_TRUE(allow.deny.empty());
  const auto& deny = own.permissions.at("deny-veska-set-options");
  EXPECT_TRUE(deny.allow.empty());
  EXPECT_EQ(deny.deny, std::vector<std::string>{"veska_set_options"});
  for (const auto& [id, permission] : own.permissions) {
    SCOPED_TRACE(id);
    EXPECT_EQ(id, permission.identifier);
    EXPECT_EQ(id.find('_'), std::string::npos);
    EXPECT_EQ(permission.allow.size() + permission.deny.size(), 1u);
  }
}

// One page call: who calls, from where, and which grants (1 to 4) let it
// through; none means the framework refuses it.
struct Call {
  const char* name;
  std::string key;
  std::string window;
  std::optional<std::string> address;  // empty: a local page
  std::vector<std::size_t> grants;
  std::string webview = {};            // the window's label when empty
};

TEST(AccessTable, LookupOfPageCalls) {
  const std::string domain(halvo::build::DOMAIN);
  const std::string panel(halvo::build::PANEL_URL);
  const std::vector<Call> calls = {
      {"panel page in main", "halvo_window_ctl", "main", panel, {2, 4}},
      {"panel page over http", "halvo_window_ctl", "main", "http://" + std::string(halvo::build::WEB_HOST) + "/", {}},
      {"panel page on another port", "halvo_window_ctl", "main", web(":8443/app/tarnwick"), {}},
      {"default port written out", "halvo_window_ctl", "main", web(":443/app/tarnwick"), {2, 4}},
      {"second service", "tts_speak", "main", "https://" + std::string(halvo::build::SECOND_HOST) + "/x?y#z", {3, 4}},
      {"two levels below the domain", "halvo_gate_show", "main", "https://a.b." + domain + "/", {4}},
      {"the bare domain", "halvo_gate_show", "main", "https://" + domain + "/", {}},
      {"a host that only ends like the domain", "halvo_gate_show", "main", "https://evil" + domain + "/", {}},
      {"the domain under a foreign one", "halvo_gate_show", "main", "https://www." + domain + ".example.org/", {}},
      {"a foreign host", "halvo_gate_show", "main", "https://example.org/", {}},
      {"the local page in main", "halvo_app_ready", "main", std::nullopt, {1}},
      {"label private- itself", "halvo_signin_state", "private-", panel, {2, 4}},
      {"label under private-", "halvo_signin_state", "private-42", std::nullopt, {1}},
      {"label under halvo-battle-", "plugin:event|listen", "halvo-battle-7", panel, {2, 4}},
      {"label private without the hyphen", "halvo_signin_state", "private", panel, {}},
      {"label Main", "halvo_signin_state", "Main", panel, {}},
      {"default label of a further window", "plugin:event|listen", "halvo-game", panel, {}},
      {"no webview pattern lets a window through", "halvo_window_ctl", "halvo-game", panel, {}, "main"},
      {"key differing in case", "Halvo_window_ctl", "main", panel, {}},
      {"key with a trailing byte", "halvo_window_ctl ", "main", panel, {}},
      {"the framework's close", "plugin:window|close", "main", panel, {}},
      {"the framework's title setter", "plugin:window|set_title", "main", panel, {}},
      {"the framework's title query", "plugin:window|title", "main", panel, {2, 4}},
      {"declared without a handler", "veska_devtools", "main", panel, {2, 4}},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    PageOrigin origin;
    if (call.address) {
      auto address = url::parse(*call.address);
      ASSERT_TRUE(address.has_value()) << *call.address;
      origin = PageOrigin{PageOrigin::Kind::Remote, *address};
    }
    const std::string& webview = call.webview.empty() ? call.window : call.webview;
    const auto found = desk::acl::lookup(table(), call.key, call.window, webview, origin);

    std::vector<std::size_t> numbers;
    if (!found.empty()) {
      const auto& grants = table().allowed.find(call.key)->second;
      for (const desk::acl::Grant* g : found)
        numbers.push_back(static_cast<std::size_t>(std::find(grants.begin(), grants.end(), *g) - grants.begin()) + 1);
    }
    EXPECT_EQ(numbers, call.grants);
  }
}

}  // namespace
