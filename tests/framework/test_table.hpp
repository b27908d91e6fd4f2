// A small access table shaped like the program's: four grants a key (the
// local pages, the web host, a second host, every subdomain), three window
// patterns, no webview patterns.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "framework/acl.hpp"

namespace desk::test {

inline acl::LabelPattern label(std::string text) { return acl::LabelPattern::compile(std::move(text)).value(); }

inline acl::GrantOrigin remote(std::string text) {
  auto pattern = acl::OriginPattern::compile(text);
  EXPECT_TRUE(pattern.has_value()) << text << ": " << (pattern ? "" : pattern.error());
  return {acl::GrantOrigin::Kind::Remote, std::move(pattern).value()};
}

inline std::vector<acl::Grant> program_grants() {
  std::vector<acl::Grant> grants;
  for (auto origin : {acl::GrantOrigin{}, remote("https://www.halvo.test"), remote("https://play.halvo.test"),
                      remote("https://*.halvo.test")}) {
    grants.push_back({origin, {label("main"), label("halvo-battle-*"), label("private-*")}, {}, std::nullopt});
  }
  return grants;
}

inline acl::AccessState test_access(std::initializer_list<const char*> keys) {
  acl::AccessState state;
  state.manifests = acl::core_manifests();
  for (const char* key : keys) state.allowed.emplace(key, program_grants());
  state.has_app_manifest = true;
  return state;
}

// A remote page at the address, or a local page when there is none.
inline acl::PageOrigin page(std::optional<std::string> address) {
  if (!address) return {};
  auto parsed = url::parse(*address);
  EXPECT_TRUE(parsed.has_value()) << *address;
  return {acl::PageOrigin::Kind::Remote, parsed};
}

}  // namespace desk::test
