#include <gtest/gtest.h>

#include "shared_signin/log.hpp"
#include "shared_signin/net.hpp"
#include "shared_signin/url.hpp"
#include "signin_testsupport/stderr_capture.hpp"

namespace {

using namespace shared_signin;

TEST(HandoffAddress, SanitizeNextPath) {
  const std::string panel = std::string(API_BASE) + "/app/tarnwick?standalone=1&sv=1.0.0.13";
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {panel, "/app/tarnwick?standalone=1&sv=1.0.0.13"},
      {std::string(API_BASE), "/"},
      {"x://h?q=1", "/?q=1"},
      {"x://h#top", "/#top"},
      {"x://h:8443/a/b", "/a/b"},
      {"x:////evil/a", "/evil/a"},
      {"x://h//a//b", "/a//b"},
      {"a://b://c/d", "/c/d"},
      {"/a/b?c=d", "/a/b?c=d"},
      {"//h/a", "/h/a"},
      {"app/page", "/page"},
      {"page", "/"},
      {"", "/"},
      {"   ", "/"},
      {" /a\n", "/a"},
      {"\xE2\x80\x83/a\xC2\xA0", "/a"},  // Unicode white space too
      {"https://u:p@h/a\\b%2F", "/a\\b%2F"},
      {"///", "/"},
      // A backslash right after the leading slash is read as a second one.
      {"https://www.halvo.test/\\evil.example/x", "/evil.example/x"},
      {"/\\/\\\\h/a", "/h/a"},
      {"//\\h", "/h"},
      {"/\\", "/"},
      {"x://h/a\\\\b/\\c", "/a\\\\b/\\c"},  // elsewhere they stay
      {"x://h?\\\\e", "/?\\\\e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sanitize_next_path(c.input), c.expected);
  }
}

TEST(HandoffAddress, PercentEncoding) {
  EXPECT_EQ(percent_encode_component(""), "");
  EXPECT_EQ(percent_encode_component(" "), "%20");
  EXPECT_EQ(percent_encode_component("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percent_encode_component("/+=*"), "%2F%2B%3D%2A");
  EXPECT_EQ(percent_encode_component("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode_component(std::string("\0\xFF", 2)), "%00%FF");
}

TEST(HandoffAddress, Address) {
  EXPECT_EQ(session_handoff_url("Tk-1_2.3~", "/app/tarnwick?standalone=1&sv=1.0.0.13"),
            std::string(API_BASE) +
                "/api/sso/session?ticket=Tk-1_2.3~&next=%2Fapp%2Ftarnwick%3Fstandalone%3D1%26sv%3D1.0.0.13");
  EXPECT_EQ(session_handoff_url("t", sanitize_next_path("https://www.halvo.test/\\evil.example/x")),
            std::string(API_BASE) + "/api/sso/session?ticket=t&next=%2Fevil.example%2Fx");
  EXPECT_EQ(session_handoff_url("a b", "/"), std::string(API_BASE) + "/api/sso/session?ticket=a%20b&next=%2F");
  EXPECT_TRUE(std::string(API_BASE).starts_with("https://"));
  EXPECT_FALSE(std::string(API_BASE).ends_with("/"));
}

TEST(SigninLog, OneLineWithThePrefixOnStandardError) {
  signin_testsupport::StderrCapture capture;
  signin_log("start: own sign-in (busy)");
  EXPECT_EQ(capture.finish(), "[halvo-signin] start: own sign-in (busy)\n");
}

}  // namespace
