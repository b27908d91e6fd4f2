// Base64 as plainly as it is usually written, for the updater's tests and
// its benchmark: an encoder with padding, and a table-driven decoder that
// takes one symbol at a time through a bit accumulator under the updater's
// rules (tab, LF, CR and space skipped, the first '=' ends, anything else
// outside the alphabet refused, the bits of an incomplete byte dropped).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plain_base64 {

inline constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return std::uint32_t(std::uint8_t(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out += ALPHABET[(v >> shift) & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const std::uint32_t v = (at(i) << 16) | (two ? at(i + 1) << 8 : 0);
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += two ? ALPHABET[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

class Decoder {
 public:
  Decoder() {
    table_.fill(BAD);
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) table_[std::uint8_t(ALPHABET[i])] = std::int8_t(i);
    for (char c : {'\t', '\n', '\r', ' '}) table_[std::uint8_t(c)] = SKIP;
    table_[std::uint8_t('=')] = END;
  }

  [[nodiscard]] std::optional<std::string> operator()(std::string_view text) const {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t o = 0;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
      const int v = table_[c];
      if (v >= 0) {
        acc = (acc << 6) | std::uint32_t(v);  // only the low bits are ever read
        bits += 6;
        if (bits >= 8) {
          bits -= 8;
          out[o++] = char(acc >> bits);
        }
      } else if (v == END) {
        break;
      } else if (v == BAD) {
        return std::nullopt;
      }
    }
    out.resize(o);
    return out;
  }

 private:
  static constexpr std::int8_t SKIP = -1, END = -2, BAD = -3;
  std::array<std::int8_t, 256> table_{};
};

}  // namespace plain_base64
