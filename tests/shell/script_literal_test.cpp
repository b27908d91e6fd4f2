#include "script_literal.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ScriptStringLiteral, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"empty", "", "\"\""},
      {"plain address", "https://www.halvo.test/app/tarnwick?standalone=1&sv=1.0.0.13",
       "\"https://www.halvo.test/app/tarnwick?standalone=1&sv=1.0.0.13\""},
      {"quotes and backslashes", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"apostrophe unchanged", "it's", "\"it's\""},
      {"short escapes", std::string("\0x\t\r\n", 5), "\"\\0x\\t\\r\\n\""},
      {"NUL before a digit", std::string("\0" "1", 2), "\"\\u{0}1\""},
      {"other controls", "\x07\x1b\x7f\xc2\x85", "\"\\u{7}\\u{1b}\\u{7f}\\u{85}\""},
      {"space kept, other spaces escaped", "a b\u00a0c\u2003d\u3000", "\"a b\\u{a0}c\\u{2003}d\\u{3000}\""},
      {"format characters", "\u200c\u200d\u200e\ufeff\u2066", "\"\\u{200c}\\u{200d}\\u{200e}\\u{feff}\\u{2066}\""},
      {"line and paragraph separators", "\u2028\u2029", "\"\\u{2028}\\u{2029}\""},
      {"combining marks", "e\u0301\u064b\ufe0f", "\"e\\u{301}\\u{64b}\\u{fe0f}\""},
      {"private use and unassigned", "\ue000\U000F0000\u0378", "\"\\u{e000}\\u{f0000}\\u{378}\""},
      {"printable non-ASCII unchanged", "\u0627\u0633\u062a\u0648\u062f\u06cc\u0648 \U0001F600 \u00e9",
       "\"\u0627\u0633\u062a\u0648\u062f\u06cc\u0648 \U0001F600 \u00e9\""},
      {"ill-formed bytes", "a\xff" "b", "\"a\ufffd" "b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(script_string_literal(c.text), c.literal);
  }
}

}  // namespace
