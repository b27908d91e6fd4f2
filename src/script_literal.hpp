// Texts written as values into the page scripts that a window's builder
// puts in front of the bridge script.
#pragma once

#include <string>
#include <string_view>

// A double-quoted script string literal of the UTF-8 text: backslash and
// double quote escaped, NUL, tab, CR and LF as \0 \t \r \n, combining marks
// (Grapheme_Extend) and every character that is not printable as \u{hex};
// everything else, non-ASCII letters included, unchanged.
[[nodiscard]] std::string script_string_literal(std::string_view text);
