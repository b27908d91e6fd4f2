#include "percent_encode.hpp"

#include <array>

namespace url::detail {
namespace {

using Table = std::array<bool, 256>;

constexpr Table make_table(EncodeSet set) {
  Table t{};
  for (int b = 0; b < 256; ++b) t[b] = b < 0x20 || b > 0x7E;
  if (set == EncodeSet::c0_control) return t;
  if (set == EncodeSet::fragment) {
    for (unsigned char c : std::string_view(" \"<>`")) t[c] = true;
    return t;
  }
  for (unsigned char c : std::string_view(" \"#<>")) t[c] = true;
  if (set == EncodeSet::query) return t;
  if (set == EncodeSet::special_query) {
    t['\''] = true;
    return t;
  }
  for (unsigned char c : std::string_view("?^`{}")) t[c] = true;
  if (set == EncodeSet::path) return t;
  for (unsigned char c : std::string_view("/:;=@[\\]|")) t[c] = true;
  return t;  // userinfo
}

constexpr std::array<Table, 6> TABLES = {
    make_table(EncodeSet::c0_control), make_table(EncodeSet::fragment),
    make_table(EncodeSet::query),      make_table(EncodeSet::special_query),
    make_table(EncodeSet::path),       make_table(EncodeSet::userinfo),
};

constexpr char HEX[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  return TABLES[static_cast<std::size_t>(set)][byte];
}

void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (in_encode_set(byte, set)) {
    out += '%';
    out += HEX[byte >> 4];
    out += HEX[byte & 0xF];
  } else {
    out += static_cast<char>(byte);
  }
}

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char c : bytes) append_encoded(out, static_cast<unsigned char>(c), set);
}

bool is_hex_digit(int c) { return c >= 0 && c <= 0xFF && hex_value(static_cast<char>(c)) >= 0; }

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
        hex_value(input[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace url::detail
