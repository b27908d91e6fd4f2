#include "display_name.hpp"

#include "platform/ui_language.hpp"

namespace {

constexpr std::uint16_t PRIMARY_LANGUAGE_MASK = 0x3ff;
constexpr std::uint16_t LANG_PERSIAN = 0x29;

}  // namespace

std::string display_name_for_language(std::uint16_t language_id) {
  if ((language_id & PRIMARY_LANGUAGE_MASK) == LANG_PERSIAN) return "استودیوی تارنویک";
  return "Tarnwick Studio";
}

std::string app_display_name() { return display_name_for_language(platform::user_ui_language()); }
