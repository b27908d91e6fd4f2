// The page side of the command bridge as the native side sees it: the
// framework's own origin, the invoke key, the shape of a page call and of an
// event delivery.
#pragma once

#include <jsc/jsc.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl.hpp"
#include "framework/result.hpp"
#include "url/url.hpp"

namespace desk::gtk {

// The framework's local origin: desk://localhost/…, served from the assets.
inline constexpr const char* ASSET_SCHEME = "desk";
inline constexpr const char* ASSET_HOST = "localhost";
// The script message channel the global-API script posts its calls to.
inline constexpr const char* CALL_CHANNEL = "desk";
// What the global-API script text holds where the run's key belongs.
inline constexpr std::string_view KEY_PLACEHOLDER = "\"__DESK_INVOKE_KEY__\"";
// Hex digits of an invoke key.
inline constexpr std::size_t KEY_LENGTH = 32;

// The address of an application page under the local origin.
[[nodiscard]] Result<url::Url> app_page_url(std::string_view path);

// A fresh invoke key: 128 random bits from the system, in lower-case hex.
[[nodiscard]] Result<std::string> new_invoke_key();

// The script with the run's key in place of the placeholder.
[[nodiscard]] std::string with_invoke_key(std::string script, std::string_view key);

// One call as the global-API script posts it: an array of the key, the
// page's own address, the command and the arguments, either as JSON text
// or, for a flat object of plain values, as its names and values in turn
// (so that a megabyte of text is not written out and parsed again). Both
// forms give every text whole, a U+0000 inside included; a text holding a
// lone surrogate, which no UTF-8 text can stand for, makes the call
// malformed in either form (JSON's own rule for such an escape).
struct PageCall {
  std::string page_href;
  std::string command;
  Json payload;
};
enum class CallRejection { Dropped, Malformed };
// Dropped: no key or a wrong one (the message is not answered at all);
// Malformed: the key is right but the rest is not a call.
[[nodiscard]] std::expected<PageCall, CallRejection> read_page_call(JSCValue* message, std::string_view key);

// The key compared in constant time.
[[nodiscard]] bool key_matches(std::string_view candidate, std::string_view key);

// The arguments of a call in either form; empty when they are neither.
[[nodiscard]] std::optional<Json> arguments_of(JSCValue* value);
// A text, number, truth value or null of the page's script as JSON: numbers
// without a fraction become integers, as JSON text would have given them,
// numbers JSON cannot hold become null; empty for anything else.
[[nodiscard]] std::optional<Json> plain_value_of(JSCValue* value);

// Where a page stands for the access check, from the address of its
// committed document.
[[nodiscard]] acl::PageOrigin page_origin(const url::Url& committed);

// Scheme, host and port equal: the page's own view of its address and the
// committed document agree on where it came from.
[[nodiscard]] bool same_origin(const url::Url& a, const url::Url& b);

// The text an answer travels in: "1" + JSON of the value, or "0" + JSON of
// the rejection text. Text that is not UTF-8 is replaced, never refused.
[[nodiscard]] std::string answer_text(bool ok, const Json& value);

// The script that hands an event to the listeners of the page.
[[nodiscard]] std::string event_script(std::string_view event, const Json& payload,
                                       const std::vector<std::uint64_t>& handler_ids);

}  // namespace desk::gtk
