// The user's interface language, in the numbering that Windows uses for it
// (a LANGID: primary language in the low 10 bits, sublanguage above), taken
// from the locale environment as gettext reads it.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// From the first non-empty of LANGUAGE (its first entry), LC_ALL,
// LC_MESSAGES and LANG; "C", "POSIX", an unknown language or none at all
// give English (United States), 0x0409.
[[nodiscard]] std::uint16_t user_ui_language();

// The identifier of one locale name such as "fa_IR.UTF-8" or "ar": its
// language with the default sublanguage; 0x0409 when the language is
// unknown.
[[nodiscard]] std::uint16_t windows_language_id(std::string_view locale);

}  // namespace platform
