// The little text handling the parser needs, on ICU alone: the URL library
// stands by itself and also builds with compilers whose standard library
// lacks the program's result type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

[[nodiscard]] constexpr bool is_ascii_alpha(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
[[nodiscard]] constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool is_ascii_alnum(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
[[nodiscard]] constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] bool is_ascii(std::string_view text);

// The bytes as UTF-8, every ill-formed sequence replaced by U+FFFD (one for
// each maximal subpart, as the Encoding Standard decodes). nullopt only for
// input beyond ICU's 32-bit lengths.
[[nodiscard]] std::optional<std::string> to_valid_utf8(std::string_view bytes);

// Valid UTF-8 to UTF-16 and back.
[[nodiscard]] std::optional<std::u16string> to_utf16(std::string_view utf8);
[[nodiscard]] std::optional<std::string> to_utf8(std::u16string_view utf16);

}  // namespace url::detail
