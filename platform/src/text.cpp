#include "platform/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace platform {
namespace {

// One step of UTF-8 decoding: the code point at i (negative when ill-formed)
// and the index after it. ICU skips maximal subparts of ill-formed input.
struct Step {
  UChar32 c;
  std::size_t next;
};

Step next_char(std::string_view s, std::size_t i) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  int32_t pos = static_cast<int32_t>(i);
  const int32_t len = static_cast<int32_t>(s.size());
  UChar32 c = 0;
  U8_NEXT(bytes, pos, len, c);
  return {c, static_cast<std::size_t>(pos)};
}

Step prev_char(std::string_view s, std::size_t end) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  int32_t pos = static_cast<int32_t>(end);
  UChar32 c = 0;
  U8_PREV(bytes, 0, pos, c);
  return {c, static_cast<std::size_t>(pos)};
}

void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), n, c);
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    Step st = next_char(s, begin);
    if (st.c < 0 || !is_white_space(static_cast<char32_t>(st.c))) break;
    begin = st.next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    Step st = prev_char(s, end);
    if (st.c < 0 || !is_white_space(static_cast<char32_t>(st.c))) break;
    end = st.next;
  }
  return s.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Step st = next_char(s, i);
    if (st.c < 0) return false;
    i = st.next;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Step st = next_char(s, i);
    if (st.c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, st.next - i));
    }
    i = st.next;
  }
  return out;
}

Result<std::u16string> utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Step st = next_char(s, i);
    if (st.c < 0) return fail("invalid UTF-8 at byte " + std::to_string(i));
    if (U_IS_BMP(st.c)) {
      out.push_back(static_cast<char16_t>(st.c));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(st.c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(st.c)));
    }
    i = st.next;
  }
  return out;
}

Result<std::string> utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t u = s[i];
    UChar32 c = u;
    if (U16_IS_LEAD(u)) {
      if (i + 1 >= s.size() || !U16_IS_TRAIL(s[i + 1]))
        return fail("unpaired surrogate at code unit " + std::to_string(i));
      c = U16_GET_SUPPLEMENTARY(u, s[i + 1]);
      ++i;
    } else if (U16_IS_TRAIL(u)) {
      return fail("unpaired surrogate at code unit " + std::to_string(i));
    }
    append_utf8(out, c);
  }
  return out;
}

Result<std::string> utf8_to_utf16le_bytes(std::string_view s) {
  auto units = utf8_to_utf16(s);
  if (!units) return fail(units.error());
  std::string out;
  out.reserve(units->size() * 2);
  for (char16_t u : *units) {
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>((u >> 8) & 0xff));
  }
  return out;
}

Result<std::string> utf16le_bytes_to_utf8(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return fail("odd number of bytes in UTF-16 text");
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    auto lo = static_cast<uint8_t>(bytes[i]);
    auto hi = static_cast<uint8_t>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(lo | (hi << 8)));
  }
  return utf16_to_utf8(units);
}

std::size_t count_scalars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i = next_char(s, i).next;
  return n;
}

std::string_view cut_scalars(std::string_view s, std::size_t max_scalars) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < s.size() && n < max_scalars; ++n) i = next_char(s, i).next;
  return s.substr(0, i);
}

std::size_t count_utf16_units(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    Step st = next_char(s, i);
    n += (st.c >= 0 && !U_IS_BMP(st.c)) ? 2 : 1;
    i = st.next;
  }
  return n;
}

std::string_view cut_utf16_units(std::string_view s, std::size_t max_units) {
  std::size_t i = 0;
  std::size_t n = 0;
  while (i < s.size()) {
    Step st = next_char(s, i);
    std::size_t w = (st.c >= 0 && !U_IS_BMP(st.c)) ? 2 : 1;
    if (n + w > max_units) break;
    n += w;
    i = st.next;
  }
  return s.substr(0, i);
}

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_ascii_lower(c);
  return out;
}

}  // namespace platform
