// Which page may call which command: the program's own permission manifest,
// the one capability, and their resolution into the access table that the
// framework checks every page call against.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl.hpp"
#include "platform/result.hpp"

namespace halvo::permissions {

// The name of the program's own manifest; its commands are looked up by
// their bare names.
inline constexpr std::string_view APP_MANIFEST = "__app-acl__";

// Every command the program declares, in byte order. The three veska_*
// commands have no handler: they pass the access check and are then
// answered as not found.
inline constexpr std::array<std::string_view, 20> OWN_COMMANDS = {
    "halvo_app_ready",      "halvo_gate_open",          "halvo_gate_show",   "halvo_open_app_window",
    "halvo_open_window",    "halvo_signin_forget",      "halvo_signin_forget_here",
    "halvo_signin_mint",    "halvo_signin_share",       "halvo_signin_state", "halvo_update_begin",
    "halvo_update_chunk",   "halvo_update_install",     "halvo_window_ctl",  "tts_available",
    "tts_speak",            "tts_stop",                 "veska_devtools",    "veska_private_window",
    "veska_set_options",
};

// A grant of permissions to pages: local ones and those on the remote
// origins, in windows (or webviews) whose label matches a pattern.
struct Capability {
  bool local = false;
  std::vector<std::string> remote_origins;  // origin pattern texts
  std::vector<std::string> windows;         // label patterns
  std::vector<std::string> webviews;        // label patterns
  // References: "id" of the own manifest, or "manifest:id" ("core:default").
  std::vector<std::string> permissions;
};

// "__app-acl__": allow-<command> and deny-<command> for every own command
// (underscores written as hyphens), no default set.
[[nodiscard]] desk::acl::Manifest app_manifest();

// The program's capability: local pages and the platform's three origins,
// the windows "main", "halvo-battle-*" and "private-*", the core default set
// and every own allow permission.
[[nodiscard]] Capability capability();

// Resolves the capability against the manifests: every referenced
// permission and set, recursively, gives its allowed and denied commands,
// each of which gets the capability's grants (one local, then one per remote
// origin, patterns compiled here). Keys are own commands by name and the
// commands of a manifest "core:<area>" as "plugin:<area>|<command>". Fails
// on a reference to nothing and on a pattern that does not compile.
[[nodiscard]] platform::Result<desk::acl::AccessState> resolve_access(
    const Capability& capability, std::map<std::string, desk::acl::Manifest> manifests);

}  // namespace halvo::permissions
