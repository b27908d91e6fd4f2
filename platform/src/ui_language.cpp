#include "platform/ui_language.hpp"

#include <array>
#include <utility>

#include "platform/env.hpp"
#include "platform/text.hpp"

namespace platform {
namespace {

constexpr std::uint16_t ENGLISH_US = 0x0409;
constexpr std::uint16_t SUBLANG_DEFAULT = 0x01;

// ISO 639 codes and their Windows primary language identifiers.
constexpr std::array<std::pair<std::string_view, std::uint16_t>, 62> PRIMARY_LANGUAGES{{
    {"af", 0x36}, {"am", 0x5e}, {"ar", 0x01}, {"az", 0x2c}, {"be", 0x23}, {"bg", 0x02},
    {"bn", 0x45}, {"ca", 0x03}, {"cs", 0x05}, {"cy", 0x52}, {"da", 0x06}, {"de", 0x07},
    {"el", 0x08}, {"en", 0x09}, {"es", 0x0a}, {"et", 0x25}, {"eu", 0x2d}, {"fa", 0x29},
    {"fi", 0x0b}, {"fr", 0x0c}, {"ga", 0x3c}, {"gl", 0x56}, {"gu", 0x47}, {"he", 0x0d},
    {"hi", 0x39}, {"hr", 0x1a}, {"hu", 0x0e}, {"hy", 0x2b}, {"id", 0x21}, {"is", 0x0f},
    {"it", 0x10}, {"ja", 0x11}, {"ka", 0x37}, {"kk", 0x3f}, {"km", 0x53}, {"kn", 0x4b},
    {"ko", 0x12}, {"ku", 0x92}, {"lt", 0x27}, {"lv", 0x26}, {"mk", 0x2f}, {"ml", 0x4c},
    {"mn", 0x50}, {"mr", 0x4e}, {"ms", 0x3e}, {"nb", 0x14}, {"nl", 0x13}, {"pa", 0x46},
    {"pl", 0x15}, {"ps", 0x63}, {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"sk", 0x1b},
    {"sl", 0x24}, {"sq", 0x1c}, {"sv", 0x1d}, {"ta", 0x49}, {"th", 0x1e}, {"tr", 0x1f},
    {"uk", 0x22}, {"ur", 0x20},
}};

// "fa_IR.UTF-8@euro" → "fa"
std::string_view language_part(std::string_view locale) {
  const auto end = locale.find_first_of("_.@-");
  return locale.substr(0, end == std::string_view::npos ? locale.size() : end);
}

}  // namespace

std::uint16_t windows_language_id(std::string_view locale) {
  const std::string language = to_ascii_lower(language_part(locale));
  for (const auto& [code, primary] : PRIMARY_LANGUAGES) {
    if (code == language) return static_cast<std::uint16_t>((SUBLANG_DEFAULT << 10) | primary);
  }
  return ENGLISH_US;
}

std::uint16_t user_ui_language() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const EnvValue value = read_env(name);
    if (!value.is_set_nonempty()) continue;
    std::string_view locale = value.value;
    // LANGUAGE is a priority list: its first entry is the one in use.
    if (std::string_view(name) == "LANGUAGE") {
      locale = locale.substr(0, locale.find(':'));
      if (locale.empty()) continue;
    }
    return windows_language_id(locale);
  }
  return ENGLISH_US;
}

}  // namespace platform
