#include "framework/acl.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "test_table.hpp"

namespace desk::acl {
namespace {

using test::page;

TEST(LabelPattern, StarIsTheOnlyWildcardAndCaseCounts) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main ", false},
      {"main", "mai", false},
      {"private-*", "private-", true},
      {"private-*", "private-window-2", true},
      {"private-*", "private", false},
      {"private-*", "Private-x", false},
      {"halvo-battle-*", "halvo-battle-", true},
      {"halvo-battle-*", "halvo-game", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "acb", false},
      {"a*a", "a", false},  // the two literals may not share the one character
      {"a*a", "aa", true},
      {"*-x-*", "a-x-b", true},
      {"*-x-*", "-x", false},
      {"?", "a", false},  // no other wildcard: "?" stands for itself
      {"[ab]", "a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ \"" + c.label + "\"");
    const auto pattern = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->matches(c.label), c.matches);
    EXPECT_EQ(pattern->text(), c.pattern);
  }
}

TEST(OriginPattern, MatchesSchemeHostAndDefaultPortOnly) {
  struct Case {
    const char* pattern;
    const char* address;
    bool matches;
  };
  const Case cases[] = {
      {"https://www.halvo.test", "https://www.halvo.test/app/tarnwick?standalone=1&sv=1.0.0.13", true},
      {"https://www.halvo.test", "https://www.halvo.test", true},
      {"https://www.halvo.test", "https://www.halvo.test:443/x#y", true},  // the default port, written out
      {"https://www.halvo.test", "https://user:pw@www.halvo.test/", true},
      {"https://www.halvo.test", "https://WWW.HALVO.TEST/", true},
      {"https://www.halvo.test", "http://www.halvo.test/", false},
      {"https://www.halvo.test", "https://www.halvo.test:8443/", false},
      {"https://www.halvo.test", "https://play.halvo.test/", false},
      {"https://www.halvo.test", "https://www.halvo.test.evil.example/", false},
      {"https://*.halvo.test", "https://a.halvo.test/", true},
      {"https://*.halvo.test", "https://a.b.halvo.test/deep/path?q", true},
      {"https://*.halvo.test", "https://halvo.test/", false},
      {"https://*.halvo.test", "https://evilhalvo.test/", false},
      {"https://*.halvo.test", "https://a.halvo.test:444/", false},
      {"https://*.halvo.test", "wss://a.halvo.test/", false},
      // A non-ASCII label after the wildcard is canonicalised as a host of its
      // own, as an address's host is.
      {"https://*ü.test", "https://ü.test/", true},
      {"https://*ü.test", "https://xn--tda.test/", true},
      {"https://*ü.test", "https://a.ü.test/", true},
      {"https://*ü.test", "https://eviln--x-eha.test/", false},
      {"https://*ü.test", "https://xü.test/", false},
      {"https://*.ü.test", "https://a.b.ü.test/", true},
      {"https://*.ü.test", "https://ü.test/", false},
      {"https://*.Halvo.TEST", "https://a.halvo.test/", true},
      {"https://*", "https://anything.example/", true},
      {"https://WWW.Halvo.Test/", "https://www.halvo.test/", true},  // the pattern's host is canonicalised too
      {"https://www.halvo.test:443", "https://www.halvo.test/", true},
      {"https://www.halvo.test/*?*#*", "https://www.halvo.test/a?b#c", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.address);
    const auto pattern = OriginPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    const auto address = url::parse(c.address);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(pattern->matches(*address), c.matches);
  }
}

TEST(OriginPattern, RefusesWhatIsNotAnOrigin) {
  for (const char* text : {"www.halvo.test", "https://", "https://www.halvo.test:8443", "https://www.halvo.test/app",
                           "https://www.halvo.test/?q=1", "https://a*.halvo.test", "https://www.*.test",
                           "https://user@www.halvo.test", "1https://x.test", "https://exa mple.test", "https://*.",
                           "https://*.halvo.test:8443", "https://*.10.0.0.1", "https://*[::1]", "https://*.exa mple.test"}) {
    SCOPED_TRACE(text);
    const auto pattern = OriginPattern::compile(text);
    ASSERT_FALSE(pattern.has_value());
    EXPECT_NE(pattern.error().find(text), std::string::npos) << pattern.error();
  }
}

class Lookup : public ::testing::Test {
 protected:
  AccessState state = test::test_access({"halvo_window_ctl", "plugin:event|listen", "plugin:window|title"});

  std::vector<std::size_t> matching(std::string_view key, std::string_view window, const PageOrigin& origin,
                                    std::string_view webview = "webview") {
    std::vector<std::size_t> indexes;
    const auto entry = state.allowed.find(key);
    for (const Grant* grant : lookup(state, key, window, webview, origin)) {
      indexes.push_back(static_cast<std::size_t>(grant - entry->second.data()));
    }
    return indexes;
  }
};

TEST_F(Lookup, OriginsAndLabelsAsTheProgramTableGrantsThem) {
  using Indexes = std::vector<std::size_t>;
  struct Case {
    const char* key;
    const char* window;
    std::optional<std::string> address;  // none: a local page
    Indexes grants;
  };
  const std::string panel = "https://www.halvo.test/app/tarnwick?standalone=1&sv=1.0.0.13";
  const Case cases[] = {
      {"halvo_window_ctl", "main", panel, {1, 3}},
      {"halvo_window_ctl", "main", std::nullopt, {0}},
      {"halvo_window_ctl", "main", "https://play.halvo.test/", {2, 3}},
      {"halvo_window_ctl", "main", "https://a.b.halvo.test/x", {3}},
      {"halvo_window_ctl", "main", "https://halvo.test/", {}},
      {"halvo_window_ctl", "main", "http://www.halvo.test/app/tarnwick", {}},
      {"halvo_window_ctl", "main", "https://www.halvo.test:8443/app/tarnwick", {}},
      {"halvo_window_ctl", "main", "https://www.elsewhere.example/", {}},
      {"halvo_window_ctl", "private-", panel, {1, 3}},
      {"halvo_window_ctl", "private-2", std::nullopt, {0}},
      {"halvo_window_ctl", "halvo-battle-7", panel, {1, 3}},
      {"halvo_window_ctl", "private", panel, {}},
      {"halvo_window_ctl", "Main", panel, {}},
      {"halvo_window_ctl", "halvo-game", panel, {}},
      {"halvo_window_ctl", "halvo-game", std::nullopt, {}},
      {"plugin:event|listen", "halvo-game", panel, {}},
      {"plugin:event|listen", "main", panel, {1, 3}},
      {"Halvo_window_ctl", "main", panel, {}},
      {"halvo_window_ctl ", "main", panel, {}},
      {"plugin:window|close", "main", panel, {}},
      {"plugin:window|title", "main", panel, {1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " from " + c.window + " at " + c.address.value_or("(local)"));
    EXPECT_EQ(matching(c.key, c.window, page(c.address)), c.grants);
  }
}

TEST_F(Lookup, RemotePageWithoutAddressIsRefused) {
  const PageOrigin unknown{PageOrigin::Kind::Remote, std::nullopt};
  EXPECT_TRUE(lookup(state, "halvo_window_ctl", "main", "main", unknown).empty());
}

TEST_F(Lookup, DeniedKeyIsRefusedWhateverItGrants) {
  state.denied.emplace("halvo_window_ctl", test::program_grants());
  EXPECT_TRUE(lookup(state, "halvo_window_ctl", "main", "main", PageOrigin{}).empty());
  EXPECT_EQ(lookup(state, "plugin:event|listen", "main", "main", PageOrigin{}).size(), 1U);
}

TEST_F(Lookup, WebviewPatternAloneGrants) {
  state.allowed["hud_only"] = {Grant{GrantOrigin{}, {}, {test::label("hud-*")}, std::nullopt}};
  EXPECT_EQ(lookup(state, "hud_only", "other-window", "hud-1", PageOrigin{}).size(), 1U);
  EXPECT_TRUE(lookup(state, "hud_only", "hud-1", "other-webview", PageOrigin{}).empty());
}

TEST(RefusalText, NamesTheKey) {
  EXPECT_EQ(refusal_text("plugin:window|set_title"), "Command plugin:window|set_title not allowed by ACL");
}

TEST(CoreManifests, AreasDefaultSetsAndPermissions) {
  const auto manifests = core_manifests();
  const std::vector<std::string> names = {"core",      "core:app",  "core:event",   "core:image",  "core:menu",
                                          "core:path", "core:resources", "core:tray", "core:webview", "core:window"};
  std::vector<std::string> found;
  for (const auto& [name, manifest] : manifests) found.push_back(name);
  EXPECT_EQ(found, names);

  const Manifest& core = manifests.at("core");
  EXPECT_TRUE(core.permissions.empty());
  ASSERT_TRUE(core.default_set.has_value());
  EXPECT_EQ(core.default_set->identifier, "default");
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));

  const std::map<std::string, std::size_t> default_counts = {{"core:app", 8},  {"core:event", 4},   {"core:image", 5},
                                                             {"core:menu", 22}, {"core:path", 8},   {"core:resources", 1},
                                                             {"core:tray", 12}, {"core:webview", 4}, {"core:window", 28}};
  std::size_t total = 0;
  for (const auto& [name, count] : default_counts) {
    SCOPED_TRACE(name);
    const Manifest& manifest = manifests.at(name);
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->permissions.size(), count);
    EXPECT_TRUE(manifest.sets.empty());
    total += count;
    // Every member is an allow permission of the same manifest granting one
    // command, and each command has its deny twin.
    std::set<std::string> granted;
    for (const std::string& member : manifest.default_set->permissions) {
      const auto permission = manifest.permissions.find(member);
      ASSERT_NE(permission, manifest.permissions.end()) << member;
      ASSERT_EQ(permission->second.allow.size(), 1U);
      EXPECT_TRUE(permission->second.deny.empty());
      const std::string& command = permission->second.allow.front();
      granted.insert(command);
      std::string suffix = command;
      std::ranges::replace(suffix, '_', '-');
      EXPECT_EQ(member, "allow-" + suffix);
      const auto deny = manifest.permissions.find("deny-" + suffix);
      ASSERT_NE(deny, manifest.permissions.end());
      EXPECT_EQ(deny->second.deny, std::vector<std::string>{command});
    }
    EXPECT_EQ(granted.size(), count) << "a command granted twice";
  }
  EXPECT_EQ(total, 92U);

  // The window and webview areas know the commands that change windows, but
  // their default sets leave them out.
  const Manifest& window = manifests.at("core:window");
  for (const char* command : {"close", "set-title", "set-size", "show", "hide", "create"}) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(window.permissions.contains(std::string("allow-") + command));
    EXPECT_EQ(std::ranges::count(window.default_set->permissions, std::string("allow-") + command), 0);
  }
  EXPECT_TRUE(manifests.at("core:webview").permissions.contains("allow-create-webview"));
  const auto& app_defaults = manifests.at("core:app").default_set->permissions;
  for (const char* member : {"allow-name", "allow-version", "allow-identifier", "allow-desk-version"})
    EXPECT_EQ(std::ranges::count(app_defaults, std::string(member)), 1) << member;
  EXPECT_EQ(std::ranges::count(app_defaults, std::string("allow-app-show")), 0);
}

}  // namespace
}  // namespace desk::acl
