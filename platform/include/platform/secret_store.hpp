// The desktop's Secret Service (through libsecret): plain text secrets kept
// under a set of string attributes. Items are found by those attributes
// alone, whichever program wrote them, so that entries made by other
// programs (or by `secret-tool store`) are found too.
//
// Every call is synchronous and may run on any thread, also before any main
// loop exists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace platform {

using SecretAttributes = std::vector<std::pair<std::string, std::string>>;

// The secret of an item that carries these attributes; none when there is no
// such item. An unreachable service, a refusal or a secret that is not UTF-8
// text is an error, never "none".
[[nodiscard]] Result<std::optional<std::string>> secret_lookup(const SecretAttributes& attributes);

// Stores the text in the default collection under these attributes, replacing
// the item that carries exactly them.
[[nodiscard]] Status secret_store(const SecretAttributes& attributes, std::string_view label,
                                  std::string_view text);

// Removes every item that carries these attributes. Nothing to remove is
// success.
[[nodiscard]] Status secret_clear(const SecretAttributes& attributes);

}  // namespace platform
