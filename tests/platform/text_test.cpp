#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ascii blanks", " \t\n a b \r\n", "a b"},
      {"no-break space U+00A0", "\u00a0x\u00a0", "x"},
      {"ideographic space U+3000", "\u3000x\u3000", "x"},
      {"line separator U+2028", "\u2028x\u2028", "x"},
      {"BOM U+FEFF is not white space", "\ufeffx\ufeff", "\ufeffx\ufeff"},
      {"zero width space U+200B is not white space", "\u200bx", "\u200bx"},
      {"all white space", " \u3000 ", ""},
      {"empty", "", ""},
      {"invalid byte stops trimming", " \xff ", "\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_white_space(c.in), c.out);
  }
}

TEST(DecodeUtf8Lossy, ReplacesEveryInvalidSequence) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"valid", "a\u00e9\U0001F4E1", "a\u00e9\U0001F4E1"},
      {"lone continuation", "a\x80z", "a\uFFFDz"},
      {"overlong slash", "\xc0\xaf", "\uFFFD\uFFFD"},
      {"overlong three bytes", "\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"truncated sequence then ascii", "\xe2\x82z", "\uFFFDz"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"0xff", "\xff", "\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Utf16, StrictConversionBothWays) {
  auto u16 = utf8_to_utf16("a\u00e9\U0001F4E1");
  ASSERT_TRUE(u16);
  EXPECT_EQ(*u16, u"a\u00e9\U0001F4E1");
  EXPECT_FALSE(utf8_to_utf16("\xc0\xaf"));

  const std::u16string lone_lead(1, char16_t(0xD83D));
  const std::u16string lone_trail(1, char16_t(0xDCE1));
  const std::u16string swapped{char16_t(0xDCE1), char16_t(0xD83D)};
  EXPECT_FALSE(utf16_to_utf8(lone_lead));
  EXPECT_FALSE(utf16_to_utf8(lone_trail));
  EXPECT_FALSE(utf16_to_utf8(swapped));
  EXPECT_EQ(utf16_to_utf8(u"\U0001F4E1x").value(), "\U0001F4E1x");
}

TEST(Utf16, LittleEndianBytes) {
  auto bytes = utf8_to_utf16le_bytes("A\u00e9");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string("A\0\xe9\0", 4));
  EXPECT_EQ(utf16le_bytes_to_utf8(*bytes).value(), "A\u00e9");
  EXPECT_FALSE(utf16le_bytes_to_utf8(std::string("A\0B", 3)));              // odd count
  EXPECT_FALSE(utf16le_bytes_to_utf8(std::string("\x3d\xd8", 2)));          // lone lead
  EXPECT_FALSE(utf16le_bytes_to_utf8(std::string("\xe1\xdc\x3d\xd8", 4)));  // swapped pair
}

TEST(Counting, ScalarsAndUtf16Units) {
  const std::string persian = "\u0633\u0644\u0627\u0645";  // 4 letters, 8 bytes
  const std::string emoji = "\U0001F600\U0001F600\U0001F600";
  EXPECT_EQ(count_scalars(persian), 4u);
  EXPECT_EQ(count_scalars(emoji), 3u);
  EXPECT_EQ(count_utf16_units(emoji), 6u);
  EXPECT_EQ(cut_scalars(persian, 2), "\u0633\u0644");
  EXPECT_EQ(cut_scalars(emoji, 2), "\U0001F600\U0001F600");
  EXPECT_EQ(cut_scalars(emoji, 10), emoji);
  EXPECT_EQ(cut_utf16_units(emoji, 3), "\U0001F600");  // never splits a pair
  EXPECT_EQ(cut_utf16_units("abc", 2), "ab");
}

TEST(Ascii, Classes) {
  EXPECT_TRUE(is_ascii_alpha('z'));
  EXPECT_FALSE(is_ascii_alpha('1'));
  EXPECT_TRUE(is_ascii_alnum('7'));
  EXPECT_FALSE(is_ascii_alnum('_'));
  EXPECT_EQ(to_ascii_lower("SeTUP.MSI\u00c9"), "setup.msi\u00c9");
}

}  // namespace
