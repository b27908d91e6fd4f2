// The special schemes and their default ports.
#pragma once

#include <string_view>

namespace url::detail {

[[nodiscard]] bool is_special_scheme(std::string_view scheme);

// The default port of a special scheme; -1 for "file" and for every other
// scheme.
[[nodiscard]] int default_port(std::string_view scheme);

}  // namespace url::detail
