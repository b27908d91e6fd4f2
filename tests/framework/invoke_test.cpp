#include "framework/invoke.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "framework/testing/fake.hpp"

namespace desk {
namespace {

using testing::FakeApp;
using testing::RecordingResolver;

class ArgDecoding : public ::testing::Test {
 protected:
  InvokeCall call(Json payload) {
    return testing::make_call(fake.app(), window, "tts_speak", std::move(payload), recorder);
  }
  FakeApp fake;
  std::shared_ptr<testing::FakeWindow> window = fake.add_window("main", std::nullopt);
  RecordingResolver recorder;
};

TEST_F(ArgDecoding, TextAndOptionalText) {
  const Json payload = {{"text", "salaam"}, {"lang", nullptr}, {"number", 3}, {"extra", {1, 2}}};
  const auto c = call(payload);
  EXPECT_EQ(arg_text(c, "text"), "salaam");
  EXPECT_EQ(arg_opt_text(c, "lang").value(), std::optional<std::string>());
  EXPECT_EQ(arg_opt_text(c, "absent").value(), std::optional<std::string>());
  EXPECT_EQ(arg_text(c, "text").value(), "salaam");  // the extra keys change nothing

  EXPECT_EQ(arg_text(c, "missing").error(),
            "invalid args `missing` for command `tts_speak`: missing required key missing");
  EXPECT_EQ(arg_text(c, "number").error(),
            "invalid args `number` for command `tts_speak`: expected a string, got an integer");
  EXPECT_EQ(arg_opt_text(c, "extra").error(),
            "invalid args `extra` for command `tts_speak`: expected a string, got an array");
  EXPECT_EQ(arg_text(c, "lang").error(), "invalid args `lang` for command `tts_speak`: expected a string, got null");
}

TEST_F(ArgDecoding, Numbers) {
  const Json payload = Json::parse(R"({"w": 1280, "h": 800.5, "neg": -3, "frac": 2.5, "big": 18446744073709551615,
                                      "txt": "1", "whole_float": 5.0, "rate": 0.1, "huge": 1e300, "nul": null})");
  const auto c = call(payload);
  EXPECT_EQ(arg_f64(c, "w"), 1280.0);
  EXPECT_EQ(arg_opt_f64(c, "h").value(), std::optional<double>(800.5));
  EXPECT_EQ(arg_opt_f64(c, "neg").value(), std::optional<double>(-3.0));
  EXPECT_EQ(arg_opt_f64(c, "nul").value(), std::optional<double>());
  EXPECT_FALSE(arg_f64(c, "txt").has_value());
  EXPECT_FALSE(arg_opt_f64(c, "txt").has_value());

  EXPECT_EQ(arg_opt_f32(c, "rate").value(), std::optional<float>(0.1F));
  EXPECT_EQ(arg_opt_f32(c, "absent").value(), std::optional<float>());
  EXPECT_EQ(arg_opt_f32(c, "huge").value(), std::optional<float>(std::numeric_limits<float>::infinity()));
  EXPECT_EQ(arg_opt_f32(c, "txt").error(),
            "invalid args `txt` for command `tts_speak`: expected a number, got a string");

  EXPECT_EQ(arg_u64(c, "w"), 1280U);
  EXPECT_EQ(arg_u64(c, "big"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(arg_opt_u64(c, "nul").value(), std::optional<std::uint64_t>());
  for (const char* key : {"neg", "frac", "whole_float", "txt"}) {
    SCOPED_TRACE(key);
    const auto value = arg_opt_u64(c, key);
    ASSERT_FALSE(value.has_value());
    EXPECT_NE(value.error().find(std::string("`") + key + "` for command `tts_speak`"), std::string::npos);
  }
  // An integer built in code (a signed JSON integer), not parsed from text.
  EXPECT_EQ(arg_u64(call(Json{{"n", 7}}), "n"), 7U);
}

TEST_F(ArgDecoding, FloatIsTheNearestFloat) {
  // 1 + 2^-24 lies halfway between two floats; 1 + 2^-24 + 2^-40 is nearer the upper one.
  const double just_above_half = 1.0 + std::ldexp(1.0, -24) + std::ldexp(1.0, -40);
  // Past the largest float, up to halfway to the next power of two, the
  // largest float is still the nearest; the halfway point itself rounds to
  // even, the infinity.
  const double halfway = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  const auto c = call(Json{{"r", just_above_half},
                           {"max", halfway - std::ldexp(1.0, 80)},
                           {"halfway", halfway},
                           {"neg", -1e39}});
  EXPECT_EQ(arg_opt_f32(c, "r").value(), std::optional<float>(std::nextafter(1.0F, 2.0F)));
  EXPECT_EQ(arg_opt_f32(c, "max").value(), std::optional<float>(std::numeric_limits<float>::max()));
  EXPECT_EQ(arg_opt_f32(c, "halfway").value(), std::optional<float>(std::numeric_limits<float>::infinity()));
  EXPECT_EQ(arg_opt_f32(c, "neg").value(), std::optional<float>(-std::numeric_limits<float>::infinity()));
}

TEST_F(ArgDecoding, PayloadThatIsNotAnObject) {
  for (const Json& payload : {Json::array({1}), Json("text"), Json(nullptr), Json(3)}) {
    SCOPED_TRACE(payload.dump());
    const auto c = call(payload);
    const auto text = arg_text(c, "text");
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), "invalid args for command `tts_speak`: the arguments must be a JSON object");
    // Optional arguments cannot be "not given" in a payload that is no object.
    EXPECT_EQ(arg_opt_f64(c, "rate").error(), text.error());
  }
}

TEST(Resolver, AnswersOnceFromManyThreads) {
  std::atomic<int> deliveries{0};
  std::atomic<bool> ok_seen{false};
  {
    Resolver resolver([&](bool ok, Json) {
      ++deliveries;
      ok_seen = ok;
    });
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        if (i % 2 == 0) {
          resolver.resolve(i);
        } else {
          resolver.reject("no");
        }
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_TRUE(resolver.answered());
    resolver.reject("late");
  }
  EXPECT_EQ(deliveries.load(), 1);
}

TEST(Resolver, LastCopyDroppedUnansweredRejects) {
  RecordingResolver recorder;
  {
    Resolver first = recorder.resolver();
    Resolver copy = first;  // NOLINT: the copy shares the one answer
    EXPECT_FALSE(copy.answered());
  }
  const auto answer = recorder.wait(std::chrono::seconds(1));
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, "the command ended without an answer");
  EXPECT_EQ(recorder.answer_count(), 1);

  RecordingResolver answered;
  { answered.resolver().resolve(Json{{"signed_in", true}}); }
  EXPECT_EQ(answered.answer_count(), 1);
  EXPECT_TRUE(answered.wait()->ok);
}

TEST(Resolver, ThrowingDeliveryStillCountsAsAnswered) {
  int calls = 0;
  {
    Resolver resolver([&](bool, Json) {
      ++calls;
      throw std::runtime_error("page gone");
    });
    resolver.resolve(nullptr);
    EXPECT_TRUE(resolver.answered());
  }
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace desk
