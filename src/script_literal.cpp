#include "script_literal.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace {

// Not printable: controls, format characters, surrogates, private use,
// unassigned, line and paragraph separators, and every space but U+0020.
// A combining mark is escaped too, so that it never sits on the quote.
bool needs_code_point_escape(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != U' ';
    default:
      return false;
  }
}

// \u{hex}, lower case, no leading zeros.
void append_code_point_escape(std::string& out, std::uint32_t c) {
  static constexpr char digits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = digits[c & 0xF];
    c >>= 4;
  } while (c != 0);
  out += "\\u{";
  while (n > 0) out += buf[--n];
  out += '}';
}

}  // namespace

std::string script_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t pos = 0;
  while (pos < length) {
    const std::int32_t start = pos;
    UChar32 c = 0;
    U8_NEXT(bytes, pos, length, c);
    if (c < 0) {
      // Ill-formed bytes stand as the replacement character.
      out += "\xEF\xBF\xBD";
      continue;
    }
    switch (c) {
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      case U'\0':
        // "\0" before a digit would read as a legacy octal escape.
        if (pos < length && bytes[pos] >= '0' && bytes[pos] <= '9') {
          out += "\\u{0}";
        } else {
          out += "\\0";
        }
        continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      default: break;
    }
    if (needs_code_point_escape(c)) {
      append_code_point_escape(out, static_cast<std::uint32_t>(c));
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(pos - start)));
    }
  }
  out += '"';
  return out;
}
