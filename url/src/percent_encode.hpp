// Percent-encode sets and percent-decoding. The parser works on valid UTF-8,
// so encoding a code point is encoding each of its bytes: every byte of a
// non-ASCII character is in every set.
#pragma once

#include <string>
#include <string_view>

namespace url::detail {

enum class EncodeSet {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
};

[[nodiscard]] bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `byte`, percent-encoded when it is in `set`.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set);

[[nodiscard]] bool is_hex_digit(int c);

// "%" followed by two hex digits becomes that byte; anything else stays.
[[nodiscard]] std::string percent_decode(std::string_view input);

}  // namespace url::detail
