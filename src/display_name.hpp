// The program's name as its user sees it, in the user's interface language.
#pragma once

#include <cstdint>
#include <string>

// "استودیوی تارنویک" for a Persian interface, "Tarnwick Studio" otherwise.
// A new text each call.
[[nodiscard]] std::string app_display_name();

// The same for a given Windows language identifier: only its primary
// language (the low 10 bits) counts.
[[nodiscard]] std::string display_name_for_language(std::uint16_t language_id);
