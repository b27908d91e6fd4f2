// Resolving a capability against permission manifests, on small hostile
// manifests: nested and circular sets, qualified references, deny lists,
// references to nothing and patterns that do not compile.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/permissions.hpp"

namespace {

using desk::acl::Manifest;
using desk::acl::Permission;
using desk::acl::PermissionSet;
using halvo::permissions::Capability;
using halvo::permissions::resolve_access;

Permission allow(std::string id, std::string command) { return {std::move(id), {std::move(command)}, {}}; }
Permission deny(std::string id, std::string command) { return {std::move(id), {}, {std::move(command)}}; }

std::map<std::string, Manifest> manifests() {
  Manifest own;
  own.permissions = {{"allow-x", allow("allow-x", "x")}, {"deny-y", deny("deny-y", "y")},
                     {"allow-z", allow("allow-z", "z")}};
  Manifest core;
  core.default_set = PermissionSet{"default", "", {"core:area:default"}};
  Manifest area;
  // The default set reaches "nested", which leads back to the default set.
  area.default_set = PermissionSet{"default", "", {"allow-a", "nested"}};
  area.sets = {{"nested", PermissionSet{"nested", "", {"allow-b", "core:area:default", "deny-c"}}}};
  area.permissions = {{"allow-a", allow("allow-a", "a")},
                      {"allow-b", allow("allow-b", "b")},
                      {"deny-c", deny("deny-c", "c")},
                      {"allow-unused", allow("allow-unused", "unused")}};
  return {{"__app-acl__", own}, {"core", core}, {"core:area", area}};
}

Capability capability(std::vector<std::string> permissions) {
  Capability c;
  c.local = true;
  c.remote_origins = {"https://www.example.org", "https://*.example.org"};
  c.windows = {"main"};
  c.permissions = std::move(permissions);
  return c;
}

std::vector<std::string> keys(const desk::acl::CommandTable& table) {
  std::vector<std::string> out;
  for (const auto& [key, grants] : table) out.push_back(key);
  return out;
}

TEST(ResolveAccess, ExpandsSetsAcrossManifestsOnceEach) {
  auto state = resolve_access(capability({"core:default", "allow-x", "deny-y", "allow-x"}), manifests());
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(keys(state->allowed), (std::vector<std::string>{"plugin:area|a", "plugin:area|b", "x"}));
  EXPECT_EQ(keys(state->denied), (std::vector<std::string>{"plugin:area|c", "y"}));
  for (const auto& [key, grants] : state->allowed) {
    SCOPED_TRACE(key);
    ASSERT_EQ(grants.size(), 3u);  // local, then the two origins in order
    EXPECT_EQ(grants[0].origin.kind, desk::acl::GrantOrigin::Kind::Local);
    EXPECT_EQ(grants[1].origin.pattern->text(), "https://www.example.org");
    EXPECT_EQ(grants[2].origin.pattern->text(), "https://*.example.org");
  }
  EXPECT_TRUE(state->has_app_manifest);
  EXPECT_EQ(state->manifests, manifests());
}

TEST(ResolveAccess, WithoutAnOwnManifestTheFlagIsClear) {
  auto m = manifests();
  m.erase("__app-acl__");
  auto state = resolve_access(capability({"core:default"}), m);
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_FALSE(state->has_app_manifest);
}

TEST(ResolveAccess, AReferenceToNothingFails) {
  const struct {
    const char* name;
    std::vector<std::string> permissions;
  } cases[] = {
      {"own permission", {"allow-nothing"}},
      {"manifest", {"core:nothing:default"}},
      {"set of a manifest without a default set", {"__app-acl__:default"}},
      {"permission of another manifest", {"core:area:allow-nothing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(resolve_access(capability(c.permissions), manifests()).has_value());
  }
  auto m = manifests();
  m["core:area"].sets["nested"].permissions.push_back("allow-gone");
  auto broken = resolve_access(capability({"core:default"}), m);
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().find("allow-gone"), std::string::npos) << broken.error();
}

TEST(ResolveAccess, APatternThatDoesNotCompileFails) {
  Capability c = capability({"allow-x"});
  c.remote_origins.push_back("www.example.org");
  auto state = resolve_access(c, manifests());
  ASSERT_FALSE(state.has_value());
  EXPECT_NE(state.error().find("www.example.org"), std::string::npos) << state.error();
}

}  // namespace
