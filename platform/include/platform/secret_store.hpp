// The desktop's Secret Service (through libsecret): secrets kept under a set
// of string attributes. Items are found by those attributes alone, whichever
// program wrote them, so that entries made by other programs (or by
// `secret-tool store`) are found too.
//
// Every call is synchronous and may run on any thread, also before any main
// loop exists. None waits longer than SECRET_SERVICE_TIMEOUT for the
// service: a hung daemon or a prompt that nobody answers ends the call with
// an error instead of D-Bus's own 25 s.
//
// The service never prompts here: a locked item stays locked, and a call
// that needs it fails.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace platform {

using SecretAttributes = std::vector<std::pair<std::string, std::string>>;

// How long one call (connecting included) may wait for the service in all.
inline constexpr std::chrono::milliseconds SECRET_SERVICE_TIMEOUT{5000};

// The secret of an item that carries these attributes, every byte of it as
// stored (a NUL or a byte that is not UTF-8 is data); none when there is no
// such item. An unreachable or stalled service, a refusal, or an item that
// is there but locked is an error, never "none".
[[nodiscard]] Result<std::optional<std::string>> secret_lookup(const SecretAttributes& attributes);

// Stores the text in the default collection under these attributes, replacing
// the item that carries exactly them.
[[nodiscard]] Status secret_store(const SecretAttributes& attributes, std::string_view label,
                                  std::string_view text);

// Removes every item that carries these attributes. Nothing to remove is
// success; an item that is locked, or that the service does not delete, is
// a failure. With a locked item among them nothing is removed.
[[nodiscard]] Status secret_clear(const SecretAttributes& attributes);

}  // namespace platform
