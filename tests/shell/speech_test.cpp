#include "speech.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_bin.hpp"

namespace {

using shell_test::FakeBin;
using Args = std::vector<std::string>;

// A machine with `which` and the speech-dispatcher client.
class SpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin.add("which", "[ \"$1\" = spd-say ] && exit 0; exit 1");
    bin.add("spd-say");
    bin.use_as_path();
  }

  // The speaking command of one tts_speak, after its cancel.
  Args spoken(std::string_view text, std::optional<std::string> lang, std::optional<float> rate) {
    const auto before = bin.runs("spd-say").size();
    auto status = tts_speak(text, lang, rate);
    EXPECT_TRUE(status) << status.error();
    auto runs = bin.wait_for_runs("spd-say", before + 2);
    if (runs.size() != before + 2) {
      ADD_FAILURE() << "expected a cancel and a speaking run, got " << runs.size() - before;
      return {};
    }
    EXPECT_EQ(runs[before], Args{"-C"});
    return runs[before + 1];
  }

  FakeBin bin;
};

TEST_F(SpeechTest, RateWorkedValues) {
  struct Case {
    std::optional<float> rate;
    const char* percent;
  };
  const Case cases[] = {
      {std::nullopt, "0"}, {1.0f, "0"},    {1.5f, "50"},   {0.5f, "-50"},   {1.125f, "13"},
      {0.875f, "-13"},     {0.05f, "-90"}, {0.0f, "-90"},  {-3.0f, "-90"},  {2.0f, "100"},
      {2.5f, "100"},       {1000.0f, "100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate ? std::to_string(*c.rate) : "absent");
    EXPECT_EQ(spoken("hello", std::nullopt, c.rate), (Args{"-r", c.percent, "--", "hello"}));
    EXPECT_EQ(std::to_string(speech_rate_percent(c.rate)), c.percent);
  }
}

TEST_F(SpeechTest, LanguageCodes) {
  struct Case {
    std::optional<std::string> lang;
    Args args;
  };
  const Case cases[] = {
      {"fa-IR", {"-r", "0", "-l", "fa", "--", "salam"}},
      {"en_US", {"-r", "0", "-l", "en", "--", "salam"}},
      {"fa", {"-r", "0", "-l", "fa", "--", "salam"}},
      {"", {"-r", "0", "-l", "", "--", "salam"}},
      {"-IR", {"-r", "0", "-l", "", "--", "salam"}},
      {std::string("f\0a-IR", 6), {"-r", "0", "-l", "f a", "--", "salam"}},
      {std::nullopt, {"-r", "0", "--", "salam"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang.value_or("absent"));
    EXPECT_EQ(spoken("salam", c.lang, std::nullopt), c.args);
  }
}

TEST_F(SpeechTest, TextIsCutTo400ScalarsAndOtherwiseUntouched) {
  std::string persian;
  for (int i = 0; i < 500; ++i) persian += "\u0633";  // two bytes each
  auto args = spoken(persian, "fa-IR", 1.0f);
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back(), persian.substr(0, 800));

  std::string emoji;
  for (int i = 0; i < 401; ++i) emoji += "\U0001F600";  // four bytes, two UTF-16 units each
  args = spoken(emoji, std::nullopt, std::nullopt);
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back(), emoji.substr(0, 1600));

  // White space at the ends is spoken, and a leading hyphen is no option.
  EXPECT_EQ(spoken("  -v spoken \n", std::nullopt, std::nullopt), (Args{"-r", "0", "--", "  -v spoken \n"}));

  // A NUL cannot travel in an argument: it is spoken as a blank, and all
  // that follows it is spoken too.
  using namespace std::string_literals;
  EXPECT_EQ(spoken("a\0b"s, std::nullopt, std::nullopt), (Args{"-r", "0", "--", "a b"}));
  EXPECT_EQ(spoken("\0\0x\0"s, std::nullopt, std::nullopt), (Args{"-r", "0", "--", "  x "}));
  // It counts as one character of the 400.
  args = spoken(std::string(399, 'x') + '\0' + "yz", std::nullopt, std::nullopt);
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back(), std::string(399, 'x') + " ");
}

TEST_F(SpeechTest, BlankTextStartsNothing) {
  // Words after the first 400 characters do not make the text speakable.
  const std::string late_words = std::string(300, ' ') + std::string(100, '\t') + "words";
  const std::string no_break = "\u00a0\u3000\u2003";
  // NULs are spoken as blanks, so NULs and blanks alone say nothing.
  const std::string nuls(" \0\0 ", 4);
  for (const auto& text : {std::string(), std::string(" \n\t "), late_words, no_break, nuls}) {
    SCOPED_TRACE(text.size());
    const auto probes = bin.runs("which").size();
    EXPECT_TRUE(tts_speak(text, "fa", 1.0f));
    EXPECT_EQ(bin.runs("which").size(), probes + 1);
  }
  EXPECT_TRUE(bin.runs("spd-say").empty());
}

TEST_F(SpeechTest, StopCancelsAndLooksForTheBackendEachTime) {
  tts_stop();
  tts_stop();
  EXPECT_EQ(bin.runs("which"), (std::vector<Args>{{"spd-say"}, {"spd-say"}}));
  EXPECT_EQ(bin.runs("spd-say"), (std::vector<Args>{{"-C"}, {"-C"}}));
}

TEST_F(SpeechTest, NoBackend) {
  struct Case {
    const char* name;
    bool has_which;
  };
  for (const Case c : {Case{"which fails", true}, Case{"no which", false}}) {
    SCOPED_TRACE(c.name);
    if (c.has_which) {
      bin.add("which", "exit 1");
    } else {
      bin.remove("which");
    }
    EXPECT_EQ(probe_speech_backend(), std::nullopt);
    for (const char* text : {"hello", "   "}) {
      auto status = tts_speak(text, std::nullopt, std::nullopt);
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), "no tts backend");
    }
    tts_stop();
  }
  EXPECT_TRUE(bin.runs("spd-say").empty());
}

TEST_F(SpeechTest, SpeakingProgramThatCannotStartGivesTheSystemsText) {
  // `which` finds it, yet it cannot be run: the cancel's failure is ignored,
  // the speaking program's is reported.
  bin.remove("spd-say");
  auto status = tts_speak("hello", std::nullopt, std::nullopt);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "No such file or directory");
}

// tts_available probes once per process; the other two look afresh, so a
// backend installed while the program runs is used but still reported absent.
TEST_F(SpeechTest, AvailabilityIsProbedOnceForTheProcess) {
  bin.add("which", "exit 1");
  EXPECT_FALSE(tts_available());
  bin.add("which", "exit 0");
  EXPECT_FALSE(tts_available());
  EXPECT_EQ(bin.runs("which").size(), 1u);

  EXPECT_EQ(spoken("hello", std::nullopt, std::nullopt), (Args{"-r", "0", "--", "hello"}));
  EXPECT_EQ(bin.runs("which").size(), 2u);
  EXPECT_FALSE(tts_available());
}

}  // namespace
