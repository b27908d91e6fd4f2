#include "gtk/bridge.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "framework/context.hpp"
#include "gtk/gobject.hpp"
#include "platform/text.hpp"

namespace desk::gtk {
namespace {

const std::string KEY = "0123456789abcdef0123456789abcdef";

// Messages as the page's script engine makes them.
class PageCall : public testing::Test {
 protected:
  PageCall() : context_(jsc_context_new()) {}
  ~PageCall() override { g_object_unref(context_); }

  GRef<JSCValue> script(const std::string& source) {
    std::string text = source;
    for (auto at = text.find("KEY"); at != std::string::npos; at = text.find("KEY", at + KEY.size()))
      text.replace(at, 3, KEY);
    return GRef<JSCValue>::adopt(jsc_context_evaluate(context_, text.c_str(), -1));
  }

  JSCContext* context_;
};

TEST_F(PageCall, TheRightKeyAndAWellFormedCallGiveTheCall) {
  // As JSON text, and as a flat object's names and values.
  const auto text = script(R"(["KEY", "https://www.example.org/a", "echo", '{"n":1,"list":[true,null,"zwölf"]}'])");
  const auto call = read_page_call(text.get(), KEY);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->page_href, "https://www.example.org/a");
  EXPECT_EQ(call->command, "echo");
  EXPECT_EQ(call->payload, Json({{"n", 1}, {"list", {true, nullptr, "zwölf"}}}));

  const auto flat = script(R"(["KEY", "desk://localhost/", "take", ["text", "x".repeat(1 << 20), "b", 2, "a", null]])");
  const auto flat_call = read_page_call(flat.get(), KEY);
  ASSERT_TRUE(flat_call);
  EXPECT_EQ(flat_call->payload, Json({{"text", std::string(1 << 20, 'x')}, {"b", 2}, {"a", nullptr}}));
  // The members keep the page's order.
  EXPECT_EQ(flat_call->payload.begin().key(), "text");
}

TEST_F(PageCall, MessagesWithoutTheKeyAreDroppedAndMisshapenOnesRefused) {
  struct Case {
    const char* name;
    const char* message;
    CallRejection expected;
  };
  const Case cases[] = {
      {"no key", R"(["https://x/", "echo", "{}"])", CallRejection::Dropped},
      {"a wrong key", R"(["ffffffffffffffffffffffffffffffff", "https://x/", "echo", {}])", CallRejection::Dropped},
      {"the key off by one digit", R"(["0123456789abcdef0123456789abcdee", "https://x/", "echo", {}])",
       CallRejection::Dropped},
      {"the key in capitals", R"(["0123456789ABCDEF0123456789ABCDEF", "https://x/", "echo", {}])",
       CallRejection::Dropped},
      {"the key with more after it", R"(["KEY0", "https://x/", "echo", {}])", CallRejection::Dropped},
      {"the key as a text with the call after it", R"("KEY" + JSON.stringify(["https://x/", "echo", {}]))",
       CallRejection::Dropped},
      {"the key in an object", R"(({key: "KEY", command: "echo"}))", CallRejection::Dropped},
      {"the key as a number", R"([0x0123456789, "https://x/", "echo", {}])", CallRejection::Dropped},
      {"an empty array", "[]", CallRejection::Dropped},
      {"nothing", "undefined", CallRejection::Dropped},
      {"the key alone", R"(["KEY"])", CallRejection::Malformed},
      {"three members", R"(["KEY", "https://x/", "echo"])", CallRejection::Malformed},
      {"five members", R"(["KEY", "https://x/", "echo", {}, 1])", CallRejection::Malformed},
      {"a command that is no text", R"(["KEY", "https://x/", 5, {}])", CallRejection::Malformed},
      {"an address that is no text", R"(["KEY", null, "echo", {}])", CallRejection::Malformed},
      {"arguments as an object", R"(["KEY", "https://x/", "echo", {a: 1}])", CallRejection::Malformed},
      {"arguments as a number", R"(["KEY", "https://x/", "echo", 5])", CallRejection::Malformed},
      {"JSON text that does not parse", R"(["KEY", "https://x/", "echo", '{"a": '])", CallRejection::Malformed},
      {"a name without its value", R"(["KEY", "https://x/", "echo", ["a", 1, "b"]])", CallRejection::Malformed},
      {"a name that is no text", R"(["KEY", "https://x/", "echo", [1, 1]])", CallRejection::Malformed},
      {"a value that is not plain", R"(["KEY", "https://x/", "echo", ["a", {b: 1}]])", CallRejection::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = script(c.message);
    ASSERT_TRUE(message);
    const auto call = read_page_call(message.get(), KEY);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error(), c.expected);
  }
  // Without a key of the right length nothing passes at all.
  const auto good = script(R"(["KEY", "https://x/", "echo", {}])");
  EXPECT_FALSE(read_page_call(good.get(), ""));
  EXPECT_FALSE(read_page_call(good.get(), KEY.substr(1)));
  EXPECT_FALSE(read_page_call(nullptr, KEY));
}

TEST_F(PageCall, PlainValuesBecomeJsonAsJsonTextWouldHaveGivenThem) {
  struct Case {
    const char* name;
    const char* value;
    Json expected;
  };
  const Case cases[] = {
      {"an integer", "5", Json(5u)},
      {"a negative integer", "-3", Json(-3)},
      {"a fraction", "2.5", Json(2.5)},
      {"minus zero", "-0", Json(0u)},
      {"the largest exact integer", "2 ** 53", Json(9007199254740992u)},
      {"too large for 64 bits", "1e20", Json(1e20)},
      {"not a number", "NaN", Json(nullptr)},
      {"infinity", "-Infinity", Json(nullptr)},
      {"text", "'zwölf \u2028'", Json("zwölf \u2028")},
      {"null", "null", Json(nullptr)},
      {"true", "true", Json(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = script(std::string("(") + c.value + ")");
    const auto converted = plain_value_of(value.get());
    ASSERT_TRUE(converted);
    EXPECT_EQ(*converted, c.expected);
    EXPECT_EQ(converted->type(), c.expected.type());
  }
  for (const char* other : {"({})", "[]", "undefined", "(() => 1)"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(plain_value_of(script(other).get()));
  }
  // An unpaired surrogate cannot be UTF-8: such a text is no plain value.
  EXPECT_FALSE(plain_value_of(script(R"('a\ud800b')").get()));
}

// A text argument arrives whole in either form of a call, a U+0000 inside
// included; a lone surrogate makes the call malformed in both.
TEST_F(PageCall, TextsArriveWholeInBothForms) {
  struct Case {
    const char* name;
    const char* text;  // a script string literal
    std::optional<std::string> expected;  // empty: the call is malformed
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"a NUL in the middle", R"('a\u0000b')", "a\0b"s},
      {"base64 with a NUL", R"('QUJD\u0000!!!!')", "QUJD\0!!!!"s},
      {"a name with a NUL", R"('x.deb\u0000.exe')", "x.deb\0.exe"s},
      {"NULs only", R"('\u0000\u0000')", "\0\0"s},
      {"a surrogate pair", R"('\ud83d\ude00 ok')", "\xF0\x9F\x98\x80 ok"s},
      {"a replacement character itself", R"('x\ufffdy')", "x\xEF\xBF\xBDy"s},
      {"the empty text", "''", ""s},
      {"a lone high surrogate", R"('a\ud800b')", std::nullopt},
      {"a lone low surrogate at the end", R"('a\udc00')", std::nullopt},
      {"a lone surrogate after a NUL", R"('\u0000\ud800')", std::nullopt},
      {"two high surrogates", R"('\ud83d\ud83d')", std::nullopt},
  };
  for (const Case& c : cases) {
    for (const bool flat : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (flat ? ", flat" : ", as JSON text"));
      const std::string arguments =
          flat ? std::string("[\"text\", ") + c.text + "]" : std::string("JSON.stringify({text: ") + c.text + "})";
      const auto message = script(R"(["KEY", "https://x/", "echo", )" + arguments + "]");
      const auto call = read_page_call(message.get(), KEY);
      if (!c.expected) {
        ASSERT_FALSE(call);
        EXPECT_EQ(call.error(), CallRejection::Malformed);
        continue;
      }
      ASSERT_TRUE(call);
      EXPECT_EQ(call->payload, Json({{"text", *c.expected}}));
    }
  }
  // The call's own texts are read the same way.
  const auto nul_command = read_page_call(script(R"(["KEY", "https://x/", "echo\u0000x", "{}"])").get(), KEY);
  ASSERT_TRUE(nul_command);
  EXPECT_EQ(nul_command->command, "echo\0x"s);
  const auto lone_href = read_page_call(script(R"(["KEY", "https://x/\ud800", "echo", "{}"])").get(), KEY);
  ASSERT_FALSE(lone_href);
  EXPECT_EQ(lone_href.error(), CallRejection::Malformed);
}

TEST(InvokeKey, FreshKeysAre128RandomBitsInHex) {
  const auto first = new_invoke_key();
  const auto second = new_invoke_key();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(*first, *second);
}

TEST(InvokeKey, TheGlobalApiScriptGetsTheKeyInItsOnePlace) {
  const std::string script = global_api_script();
  ASSERT_NE(script.find(KEY_PLACEHOLDER), std::string::npos);
  const std::string keyed = with_invoke_key(script, KEY);
  EXPECT_EQ(keyed.find(KEY_PLACEHOLDER), std::string::npos);
  const auto at = keyed.find("\"" + KEY + "\"");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(keyed.find(KEY, at + KEY.size() + 2), std::string::npos);
  EXPECT_EQ(keyed.size(), script.size() - KEY_PLACEHOLDER.size() + KEY.size() + 2);
}

TEST(Origins, OnlyTheFrameworksOwnHostIsLocal) {
  struct Case {
    const char* address;
    bool local;
  };
  const Case cases[] = {
      {"desk://localhost/index.html", true},
      {"desk://localhost/deep/path?q#f", true},
      {"desk://elsewhere/index.html", false},
      {"https://localhost/index.html", false},
      {"https://www.example.org/", false},
      {"about:blank", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const auto address = url::parse(c.address);
    ASSERT_TRUE(address);
    const acl::PageOrigin origin = page_origin(*address);
    EXPECT_EQ(origin.kind == acl::PageOrigin::Kind::Local, c.local);
    if (!c.local) {
      EXPECT_EQ(origin.address, address);
    }
  }
}

TEST(Origins, SameOriginComparesSchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://www.example.org/a?x", "https://www.example.org/b#y", true},
      {"https://www.example.org/", "https://www.example.org:443/", true},
      {"https://www.example.org/", "https://www.example.org:8443/", false},
      {"https://www.example.org/", "http://www.example.org/", false},
      {"https://www.example.org/", "https://example.org/", false},
      {"desk://localhost/index.html", "desk://localhost/other", true},
      {"desk://localhost/", "https://localhost/", false},
      {"about:blank", "about:srcdoc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(same_origin(*url::parse(c.a), *url::parse(c.b)), c.same);
    EXPECT_EQ(same_origin(*url::parse(c.b), *url::parse(c.a)), c.same);
  }
}

TEST(Answers, TextsAndValuesTravelAsJsonAfterTheirMark) {
  EXPECT_EQ(answer_text(true, Json({{"a", "zwölf"}})), "1{\"a\":\"zwölf\"}");
  EXPECT_EQ(answer_text(false, Json("Command x not allowed by ACL")), "0\"Command x not allowed by ACL\"");
  // Bytes that are no UTF-8 are replaced, not a reason to lose the answer.
  EXPECT_EQ(answer_text(true, Json(std::string("a\xff" "b"))), "1\"a\xEF\xBF\xBD" "b\"");
}

TEST(Events, TheDeliveryScriptHoldsOnlyJsonInAscii) {
  const std::string script = event_script("tick", Json({{"text", "</script>\u2028zwölf"}}), {3, 9});
  EXPECT_EQ(script,
            "window.__DESK__.__deliver({\"event\":\"tick\",\"ids\":[3,9],\"payload\":{\"text\":"
            "\"</script>\\u2028zw\\u00f6lf\"}});");
}

TEST(AppPages, PathsBecomeAddressesOfTheLocalOrigin) {
  struct Case {
    const char* path;
    const char* href;
  };
  const Case cases[] = {
      {"index.html", "desk://localhost/index.html"},
      {"/index.html", "desk://localhost/index.html"},
      {"docs/a b.html", "desk://localhost/docs/a%20b.html"},
      {"", "desk://localhost/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto address = app_page_url(c.path);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->href(), c.href);
  }
}

}  // namespace
}  // namespace desk::gtk
