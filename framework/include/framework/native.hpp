// The native webview, for the few things a program does with it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "framework/result.hpp"

namespace desk {

// Web error statuses of a failed top-level navigation.
namespace web_error {
inline constexpr std::int32_t UNKNOWN = 0;
inline constexpr std::int32_t CERTIFICATE_INVALID = 6;  // any TLS certificate problem
inline constexpr std::int32_t TIMEOUT = 7;
inline constexpr std::int32_t SERVER_UNREACHABLE = 8;
inline constexpr std::int32_t CONNECTION_ABORTED = 9;
inline constexpr std::int32_t CONNECTION_RESET = 10;
inline constexpr std::int32_t DISCONNECTED = 11;
inline constexpr std::int32_t CANNOT_CONNECT = 12;
inline constexpr std::int32_t HOST_NAME_NOT_RESOLVED = 13;
inline constexpr std::int32_t OPERATION_CANCELED = 14;  // replaced by a newer navigation, or stopped
inline constexpr std::int32_t REDIRECT_FAILED = 15;
inline constexpr std::int32_t UNEXPECTED_ERROR = 16;
}  // namespace web_error

// The outcome of one top-level navigation. A field the webview could not
// report is empty.
struct NavigationCompleted {
  std::optional<bool> is_success;
  std::optional<std::int32_t> web_error_status;
};

class NativeWebview {
 public:
  virtual ~NativeWebview() = default;
  // Off: a failed navigation shows no built-in error page of the webview.
  virtual void set_builtin_error_page_enabled(bool enabled) = 0;
  // The handler runs on the UI thread after every top-level navigation, for
  // as long as the webview lives.
  virtual Status add_navigation_completed(
      std::function<void(NativeWebview& sender, const NavigationCompleted& args)> handler) = 0;
  // Shows a page from an HTML text in place of the current one.
  virtual Status navigate_to_string(std::string_view html) = 0;
};

}  // namespace desk
