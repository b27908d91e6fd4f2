#include "text.hpp"

#include <unicode/ustring.h>

#include <climits>

namespace url::detail {
namespace {

// ICU counts in int32_t; a UTF-16 form of the text must fit too.
constexpr std::size_t MAX_TEXT = INT32_MAX / 4;

std::optional<std::u16string> utf8_to_utf16(std::string_view utf8, UChar32 substitute,
                                            int32_t* substitutions) {
  if (utf8.size() > MAX_TEXT) return std::nullopt;
  std::u16string out(utf8.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                       &length, utf8.data(), static_cast<int32_t>(utf8.size()), substitute,
                       substitutions, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::optional<std::string> to_valid_utf8(std::string_view bytes) {
  if (is_ascii(bytes)) return std::string(bytes);
  int32_t substitutions = 0;
  auto wide = utf8_to_utf16(bytes, 0xFFFD, &substitutions);
  if (!wide) return std::nullopt;
  if (substitutions == 0) return std::string(bytes);
  return to_utf8(*wide);
}

std::optional<std::u16string> to_utf16(std::string_view utf8) {
  return utf8_to_utf16(utf8, 0xFFFD, nullptr);
}

std::optional<std::string> to_utf8(std::u16string_view utf16) {
  if (utf16.size() > MAX_TEXT) return std::nullopt;
  std::string out(utf16.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length,
              reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
              &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace url::detail
