// The sign-in service's hand-off address and its two text helpers.
#pragma once

#include <string>
#include <string_view>

namespace shared_signin {

// API_BASE + "/api/sso/session?ticket=" + encoded ticket + "&next=" + encoded path.
[[nodiscard]] std::string session_handoff_url(std::string_view ticket, std::string_view next_path);

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
[[nodiscard]] std::string percent_encode_component(std::string_view text);

// Any address reduced to a path that begins with exactly one slash: scheme,
// user, host and port dropped; path, query and fragment kept.
[[nodiscard]] std::string sanitize_next_path(std::string_view text);

}  // namespace shared_signin
