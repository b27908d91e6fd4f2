#include "config/permissions.hpp"

#include <set>
#include <utility>

#include "halvo/build_settings.hpp"

namespace halvo::permissions {

namespace {

using desk::acl::Grant;
using desk::acl::GrantOrigin;
using desk::acl::LabelPattern;
using desk::acl::Manifest;
using desk::acl::OriginPattern;
using desk::acl::Permission;
using desk::acl::PermissionSet;

constexpr std::string_view CORE_PREFIX = "core:";

std::string hyphenated(std::string_view command) {
  std::string id(command);
  for (char& c : id) {
    if (c == '_') c = '-';
  }
  return id;
}

// The key under which the page calls a command of a manifest.
std::string command_key(std::string_view manifest, std::string_view command) {
  if (manifest == APP_MANIFEST) return std::string(command);
  std::string_view area = manifest;
  if (area.starts_with(CORE_PREFIX)) area.remove_prefix(CORE_PREFIX.size());
  std::string key = "plugin:";
  key += area;
  key += '|';
  key += command;
  return key;
}

// What the referenced permissions add up to: (manifest, command) pairs.
struct Commands {
  std::set<std::pair<std::string, std::string>> allowed;
  std::set<std::pair<std::string, std::string>> denied;
};

class Resolver {
 public:
  explicit Resolver(const std::map<std::string, Manifest>& manifests) : manifests_(manifests) {}

  // A reference names a permission or a set, of the manifest it stands in
  // or, qualified, of another one. Manifest names hold colons themselves
  // ("core:path"), so the identifier is what follows the last one.
  platform::Status add(std::string_view reference, std::string_view within) {
    std::string_view manifest_name = within;
    std::string_view id = reference;
    if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
      manifest_name = reference.substr(0, colon);
      id = reference.substr(colon + 1);
    }
    const auto manifest = manifests_.find(std::string(manifest_name));
    if (manifest == manifests_.end())
      return platform::fail("permission " + std::string(reference) + ": no manifest " + std::string(manifest_name));
    // A set reached twice (or through itself) adds nothing the second time.
    if (!visited_.emplace(manifest->first, std::string(id)).second) return {};

    const Manifest& m = manifest->second;
    if (const auto p = m.permissions.find(std::string(id)); p != m.permissions.end()) {
      for (const std::string& command : p->second.allow) found_.allowed.emplace(manifest->first, command);
      for (const std::string& command : p->second.deny) found_.denied.emplace(manifest->first, command);
      return {};
    }
    const PermissionSet* set = nullptr;
    if (const auto s = m.sets.find(std::string(id)); s != m.sets.end()) {
      set = &s->second;
    } else if (id == "default" && m.default_set) {
      set = &*m.default_set;
    }
    if (set == nullptr)
      return platform::fail("permission " + std::string(reference) + ": " + manifest->first + " holds no " +
                            std::string(id));
    for (const std::string& member : set->permissions) PLATFORM_TRY_STATUS(add(member, manifest->first));
    return {};
  }

  [[nodiscard]] const Commands& found() const { return found_; }

 private:
  const std::map<std::string, Manifest>& manifests_;
  std::set<std::pair<std::string, std::string>> visited_;
  Commands found_;
};

platform::Result<std::vector<LabelPattern>> compile_labels(const std::vector<std::string>& texts) {
  std::vector<LabelPattern> patterns;
  for (const std::string& text : texts) {
    auto pattern = LabelPattern::compile(text);
    if (!pattern) return platform::fail("label pattern " + text + ": " + pattern.error());
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

// The capability's grants, each pattern compiled once: the local one first,
// then one per remote origin in the capability's order.
platform::Result<std::vector<Grant>> compile_grants(const Capability& capability) {
  auto windows = compile_labels(capability.windows);
  if (!windows) return platform::fail(windows.error());
  auto webviews = compile_labels(capability.webviews);
  if (!webviews) return platform::fail(webviews.error());

  std::vector<Grant> grants;
  if (capability.local) grants.push_back(Grant{GrantOrigin{}, *windows, *webviews, std::nullopt});
  for (const std::string& text : capability.remote_origins) {
    auto pattern = OriginPattern::compile(text);
    if (!pattern) return platform::fail(pattern.error());
    grants.push_back(
        Grant{GrantOrigin{GrantOrigin::Kind::Remote, std::move(*pattern)}, *windows, *webviews, std::nullopt});
  }
  return grants;
}

}  // namespace

Manifest app_manifest() {
  Manifest manifest;
  for (std::string_view command : OWN_COMMANDS) {
    const std::string id = hyphenated(command);
    Permission allow{"allow-" + id, {std::string(command)}, {}};
    Permission deny{"deny-" + id, {}, {std::string(command)}};
    manifest.permissions.emplace(allow.identifier, std::move(allow));
    manifest.permissions.emplace(deny.identifier, std::move(deny));
  }
  return manifest;
}

Capability capability() {
  Capability c;
  c.local = true;
  c.remote_origins = {
      "https://" + std::string(build::WEB_HOST),
      "https://" + std::string(build::SECOND_HOST),
      "https://*." + std::string(build::DOMAIN),
  };
  c.windows = {"main", "halvo-battle-*", "private-*"};
  c.permissions.push_back("core:default");
  for (std::string_view command : OWN_COMMANDS) c.permissions.push_back("allow-" + hyphenated(command));
  return c;
}

platform::Result<desk::acl::AccessState> resolve_access(const Capability& capability,
                                                        std::map<std::string, Manifest> manifests) {
  auto grants = compile_grants(capability);
  if (!grants) return platform::fail(grants.error());

  Resolver resolver(manifests);
  for (const std::string& reference : capability.permissions)
    PLATFORM_TRY_STATUS(resolver.add(reference, APP_MANIFEST));

  desk::acl::AccessState state;
  for (const auto& [manifest, command] : resolver.found().allowed)
    state.allowed.emplace(command_key(manifest, command), *grants);
  for (const auto& [manifest, command] : resolver.found().denied)
    state.denied.emplace(command_key(manifest, command), *grants);
  state.has_app_manifest = manifests.contains(std::string(APP_MANIFEST));
  state.manifests = std::move(manifests);
  return state;
}

}  // namespace halvo::permissions
