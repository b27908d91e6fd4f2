// The access check: which page, in which window, may call which command.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"
#include "url/url.hpp"

namespace desk::acl {

// A window or webview label pattern: "*" stands for any run of characters
// (the empty one included); every other character stands for itself.
class LabelPattern {
 public:
  [[nodiscard]] static Result<LabelPattern> compile(std::string text);
  [[nodiscard]] bool matches(std::string_view label) const;
  [[nodiscard]] const std::string& text() const { return text_; }
  friend bool operator==(const LabelPattern& a, const LabelPattern& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
  std::vector<std::string> literals_;  // the text split at each "*"
};

// An origin pattern given as one text, scheme and host only
// ("https://www.example.org", "https://*.example.org"): the port must be the
// scheme's default; any path, query and fragment match.
class OriginPattern {
 public:
  [[nodiscard]] static Result<OriginPattern> compile(std::string text);
  [[nodiscard]] bool matches(const url::Url& address) const;
  [[nodiscard]] const std::string& text() const { return text_; }
  friend bool operator==(const OriginPattern& a, const OriginPattern& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;            // the host, or what follows "*" for a wildcard host
  bool wildcard_host_ = false;  // host pattern "*" + suffix
};

// Where the calling page stands.
struct PageOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<url::Url> address;  // the page's current address when remote
};

struct GrantOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<OriginPattern> pattern;  // when remote
  friend bool operator==(const GrantOrigin&, const GrantOrigin&) = default;
};

struct Grant {
  GrantOrigin origin;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<std::uint64_t> scope;
  friend bool operator==(const Grant&, const Grant&) = default;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  friend bool operator==(const Permission&, const Permission&) = default;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // "id", or "manifest:set" for another manifest
  friend bool operator==(const PermissionSet&, const PermissionSet&) = default;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
  std::optional<Json> global_scope_schema;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

using CommandTable = std::map<std::string, std::vector<Grant>, std::less<>>;

struct AccessState {
  std::map<std::string, Manifest> manifests;
  CommandTable allowed;
  CommandTable denied;
  std::map<std::uint64_t, Json> command_scopes;
  std::map<std::string, Json> global_scopes;
  bool has_app_manifest = false;
  friend bool operator==(const AccessState&, const AccessState&) = default;
};

// The framework's own core manifests ("core", "core:app", … "core:window"):
// an allow and a deny permission for each of its commands and a default set
// for each area.
[[nodiscard]] std::map<std::string, Manifest> core_manifests();

// The grants of `key` that match the caller, in table order; empty means the
// call is refused. A key in the denied table is refused whatever it grants.
[[nodiscard]] std::vector<const Grant*> lookup(const AccessState& state, std::string_view key,
                                               std::string_view window_label,
                                               std::string_view webview_label,
                                               const PageOrigin& origin);

// "Command " + key + " not allowed by ACL"
[[nodiscard]] std::string refusal_text(std::string_view key);

}  // namespace desk::acl
