// The placeholder page as the build compressed it.
#pragma once

#include <cstddef>

namespace halvo::detail {
extern const unsigned char INDEX_HTML_BR[];
extern const std::size_t INDEX_HTML_BR_SIZE;
}  // namespace halvo::detail
