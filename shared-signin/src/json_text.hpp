// What the JSON reader would get wrong about a text of the service or the
// store, checked before the text is read.
#pragma once

#include <string_view>

namespace shared_signin::detail {

// False for a text that the reader would not judge as a whole. It steps over
// a byte order mark, where only white space may stand before the value; and
// it takes a NUL for the end of the input, leaving whatever follows unread.
// A NUL never belongs to a JSON text (inside a string it must be escaped),
// so a text that holds one is no JSON.
[[nodiscard]] inline bool json_text_readable_whole(std::string_view text) {
  return !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos;
}

}  // namespace shared_signin::detail
