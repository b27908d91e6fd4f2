// Text helpers on ICU: Unicode white space, UTF-8 and UTF-16, counting and
// cutting by scalar values or UTF-16 code units, ASCII classes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// The Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// Removes White_Space characters from both ends of UTF-8 text. Bytes that do
// not form valid UTF-8 are never white space and stop the trimming.
[[nodiscard]] std::string_view trim_white_space(std::string_view utf8);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, writing U+FFFD for every invalid sequence (maximal
// subparts, as the WHATWG Encoding standard and ICU do it).
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// Strict conversions: invalid UTF-8, an unpaired surrogate or an odd byte
// count is an error, never a replacement.
[[nodiscard]] Result<std::u16string> utf8_to_utf16(std::string_view utf8);
[[nodiscard]] Result<std::string> utf16_to_utf8(std::u16string_view utf16);
[[nodiscard]] Result<std::string> utf8_to_utf16le_bytes(std::string_view utf8);
[[nodiscard]] Result<std::string> utf16le_bytes_to_utf8(std::string_view bytes);

// Counting and cutting valid UTF-8 text. A cut never splits a character; a
// cut by UTF-16 units that would split a surrogate pair stops before it.
[[nodiscard]] std::size_t count_scalars(std::string_view utf8);
[[nodiscard]] std::string_view cut_scalars(std::string_view utf8, std::size_t max_scalars);
[[nodiscard]] std::size_t count_utf16_units(std::string_view utf8);
[[nodiscard]] std::string_view cut_utf16_units(std::string_view utf8, std::size_t max_units);

// ASCII byte classes.
[[nodiscard]] constexpr bool is_ascii_alpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
[[nodiscard]] constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
[[nodiscard]] constexpr char to_ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] std::string to_ascii_lower(std::string_view text);

}  // namespace platform
