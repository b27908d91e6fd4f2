#include "gtk/bridge.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "framework/context.hpp"

namespace desk::gtk {
namespace {

const std::string KEY = "0123456789abcdef0123456789abcdef";

std::string call_text(const Json& body) { return body.dump(); }

TEST(PageCall, TheRightKeyAndAWellFormedCallGiveTheCall) {
  const auto call = read_page_call(KEY + call_text({"https://www.example.org/a", "echo", {{"n", 1}}}), KEY);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->page_href, "https://www.example.org/a");
  EXPECT_EQ(call->command, "echo");
  EXPECT_EQ(call->payload, Json({{"n", 1}}));
}

TEST(PageCall, MessagesWithoutTheKeyAreDroppedAndMisshapenOnesRefused) {
  const std::string body = call_text({"https://www.example.org/", "echo", Json::object()});
  std::string one_off = KEY;
  one_off.back() = 'e';
  struct Case {
    const char* name;
    std::string message;
    CallRejection expected;
  };
  const Case cases[] = {
      {"no key", body, CallRejection::Dropped},
      {"a wrong key", std::string(32, 'f') + body, CallRejection::Dropped},
      {"the key off by one digit", one_off + body, CallRejection::Dropped},
      {"the key in capitals", "0123456789ABCDEF0123456789ABCDEF" + body, CallRejection::Dropped},
      {"shorter than a key", KEY.substr(0, 31), CallRejection::Dropped},
      {"empty", "", CallRejection::Dropped},
      {"the key alone", KEY, CallRejection::Malformed},
      {"not JSON", KEY + "[\"a\", ", CallRejection::Malformed},
      {"not an array", KEY + R"({"command": "echo"})", CallRejection::Malformed},
      {"two members", KEY + R"(["https://x/", "echo"])", CallRejection::Malformed},
      {"four members", KEY + R"(["https://x/", "echo", {}, 1])", CallRejection::Malformed},
      {"a command that is no text", KEY + R"(["https://x/", 5, {}])", CallRejection::Malformed},
      {"an address that is no text", KEY + R"([null, "echo", {}])", CallRejection::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto call = read_page_call(c.message, KEY);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error(), c.expected);
  }
  // Without a key of the right length nothing passes at all.
  EXPECT_FALSE(read_page_call(body, ""));
  EXPECT_FALSE(read_page_call(KEY + body, KEY.substr(1)));
}

TEST(PageCall, AnyPayloadTravelsAsThePageSentIt) {
  for (const Json& payload : {Json(nullptr), Json(7), Json("text"), Json::array({1, 2}), Json::object()}) {
    SCOPED_TRACE(payload.dump());
    const auto call = read_page_call(KEY + call_text({"desk://localhost/", "echo", payload}), KEY);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->payload, payload);
  }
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
