// The access check. Patterns are compiled once, when the table is built, so
// that a lookup only compares bytes.
#include "framework/acl.hpp"

#include <algorithm>
#include <utility>

#include "platform/text.hpp"

namespace desk::acl {

namespace {

bool is_scheme_text(std::string_view scheme) {
  if (scheme.empty() || !platform::is_ascii_alpha(scheme.front())) return false;
  return std::ranges::all_of(scheme, [](char c) {
    return platform::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

Result<LabelPattern> LabelPattern::compile(std::string text) {
  LabelPattern pattern;
  std::string_view rest = text;
  for (;;) {
    const auto star = rest.find('*');
    pattern.literals_.emplace_back(rest.substr(0, star));
    if (star == std::string_view::npos) break;
    rest.remove_prefix(star + 1);
  }
  pattern.text_ = std::move(text);
  return pattern;
}

bool LabelPattern::matches(std::string_view label) const {
  // Without a star the one literal must be the whole label.
  if (literals_.size() == 1) return label == literals_.front();
  const std::string& first = literals_.front();
  const std::string& last = literals_.back();
  if (label.size() < first.size() + last.size()) return false;
  if (!label.starts_with(first) || !label.ends_with(last)) return false;
  // The middle literals, leftmost first: taking the earliest place for each
  // leaves the most room for the ones after it, so a greedy scan is exact.
  std::string_view middle = label.substr(first.size(), label.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < literals_.size(); ++i) {
    const auto at = middle.find(literals_[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + literals_[i].size());
  }
  return true;
}

Result<OriginPattern> OriginPattern::compile(std::string text) {
  const auto bad = [&text](std::string_view why) {
    return fail("origin pattern \"" + text + "\": " + std::string(why));
  };
  const std::string_view whole = text;
  const auto separator = whole.find("://");
  if (separator == std::string_view::npos) return bad("no scheme and host");
  const std::string scheme = platform::to_ascii_lower(whole.substr(0, separator));
  if (!is_scheme_text(scheme)) return bad("invalid scheme");

  std::string_view rest = whole.substr(separator + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return bad("user information is not supported");

  if (authority.empty()) return bad("no host");

  // Path, query and fragment: absent, empty, "/" or a bare wildcard all match
  // anything; a pattern narrower than that is not an origin.
  const auto query_at = tail.find_first_of("?#");
  const std::string_view path = tail.substr(0, query_at);
  if (!(path.empty() || path == "/" || path == "*" || path == "/*")) return bad("a path is not supported");
  if (query_at != std::string_view::npos) {
    std::string_view after = tail.substr(query_at);
    std::string_view query, fragment;
    if (after.starts_with('?')) {
      const auto hash = after.find('#');
      query = after.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1);
      if (hash != std::string_view::npos) fragment = after.substr(hash + 1);
    } else {
      fragment = after.substr(1);
    }
    if (!(query.empty() || query == "*") || !(fragment.empty() || fragment == "*"))
      return bad("a query or fragment is not supported");
  }

  bool wildcard = false;
  std::string literal(authority);
  if (literal.starts_with('*')) {
    wildcard = true;
    literal.erase(0, 1);
  }
  if (literal.find('*') != std::string::npos) return bad("a wildcard is allowed only at the start of the host");

  // The host and port go through the URL parser, as an address's do, so that
  // both sides compare in the same canonical form (and the parser drops the
  // scheme's default port). After a wildcard the rest is a host of its own:
  // gluing a label in front for the parse would change what IDNA makes of a
  // non-ASCII first label. A leading dot stays outside the parse and in front
  // of the canonical host.
  std::string host;
  const bool leading_dot = wildcard && literal.starts_with('.');
  const std::string_view to_parse = std::string_view(literal).substr(leading_dot ? 1 : 0);
  if (!wildcard || !to_parse.empty()) {
    const auto parsed = url::parse(scheme + "://" + std::string(to_parse) + "/");
    if (!parsed || !parsed->serialized_host()) return bad("invalid host");
    if (parsed->port_number()) return bad("only the scheme's default port is supported");
    host = *parsed->serialized_host();
    if (host.empty()) return bad("no host");
    // The suffix of a name, not an address: the parser would have rewritten
    // an IPv4 address's numbers, and an IPv6 address comes in brackets.
    if (wildcard && (host.starts_with('[') || host.find_first_not_of("0123456789.") == std::string::npos))
      return bad("a wildcard must stand in front of a domain name");
    if (leading_dot) host.insert(0, 1, '.');
  } else if (leading_dot) {
    return bad("no host after the wildcard");
  }

  OriginPattern pattern;
  pattern.text_ = std::move(text);
  pattern.scheme_ = scheme;
  pattern.host_ = std::move(host);
  pattern.wildcard_host_ = wildcard;
  return pattern;
}

bool OriginPattern::matches(const url::Url& address) const {
  if (address.scheme() != scheme_) return false;
  // The parser keeps no port number for the scheme's default port.
  if (address.port_number().has_value()) return false;
  const auto& host = address.serialized_host();
  if (!host) return false;
  if (!wildcard_host_) return *host == host_;
  return host->size() >= host_.size() && host->ends_with(host_);
}

namespace {

bool grant_matches(const Grant& grant, std::string_view window_label, std::string_view webview_label,
                   const PageOrigin& origin) {
  switch (grant.origin.kind) {
    case GrantOrigin::Kind::Local:
      if (origin.kind != PageOrigin::Kind::Local) return false;
      break;
    case GrantOrigin::Kind::Remote:
      if (origin.kind != PageOrigin::Kind::Remote || !origin.address || !grant.origin.pattern) return false;
      if (!grant.origin.pattern->matches(*origin.address)) return false;
      break;
  }
  const auto webview = std::ranges::any_of(grant.webviews, [&](const LabelPattern& p) { return p.matches(webview_label); });
  return webview || std::ranges::any_of(grant.windows, [&](const LabelPattern& p) { return p.matches(window_label); });
}

}  // namespace

std::vector<const Grant*> lookup(const AccessState& state, std::string_view key, std::string_view window_label,
                                 std::string_view webview_label, const PageOrigin& origin) {
  std::vector<const Grant*> found;
  if (state.denied.find(key) != state.denied.end()) return found;
  const auto entry = state.allowed.find(key);
  if (entry == state.allowed.end()) return found;
  for (const Grant& grant : entry->second) {
    if (grant_matches(grant, window_label, webview_label, origin)) found.push_back(&grant);
  }
  return found;
}

std::string refusal_text(std::string_view key) {
  std::string text = "Command ";
  text += key;
  text += " not allowed by ACL";
  return text;
}

// ---- The framework's own manifests ---------------------------------------

namespace {

struct Area {
  std::string_view name;
  std::vector<std::string_view> defaults;  // what the area's default set grants
  std::vector<std::string_view> others;    // commands a page gets only by an explicit grant
};

std::vector<Area> core_areas() {
  return {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "desk_version"},
       {"app_hide", "app_show", "default_window_icon", "set_app_theme"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       {}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "set_webview_focus",
        "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"},
       {"center", "close", "create", "destroy", "hide", "maximize", "minimize", "set_always_on_top",
        "set_decorations", "set_focus", "set_fullscreen", "set_icon", "set_max_size", "set_min_size",
        "set_position", "set_resizable", "set_size", "set_title", "show", "start_dragging", "toggle_maximize",
        "unmaximize", "unminimize"}},
  };
}

std::string permission_suffix(std::string_view command) {
  std::string suffix(command);
  std::ranges::replace(suffix, '_', '-');
  return suffix;
}

}  // namespace

std::map<std::string, Manifest> core_manifests() {
  std::map<std::string, Manifest> manifests;
  const auto areas = core_areas();

  Manifest core;
  PermissionSet core_default{"default", "", {}};
  // The order in which the framework's own default set lists the areas.
  for (std::string_view area : {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"})
    core_default.permissions.push_back("core:" + std::string(area) + ":default");
  core.default_set = std::move(core_default);
  manifests.emplace("core", std::move(core));

  for (const Area& area : areas) {
    Manifest manifest;
    PermissionSet defaults{"default", "", {}};
    const auto add = [&manifest](std::string_view command) {
      const std::string suffix = permission_suffix(command);
      Permission allow{"allow-" + suffix, {std::string(command)}, {}};
      Permission deny{"deny-" + suffix, {}, {std::string(command)}};
      manifest.permissions.emplace(allow.identifier, std::move(allow));
      manifest.permissions.emplace(deny.identifier, std::move(deny));
    };
    for (std::string_view command : area.defaults) {
      add(command);
      defaults.permissions.push_back("allow-" + permission_suffix(command));
    }
    for (std::string_view command : area.others) add(command);
    manifest.default_set = std::move(defaults);
    manifests.emplace("core:" + std::string(area.name), std::move(manifest));
  }
  return manifests;
}

}  // namespace desk::acl
