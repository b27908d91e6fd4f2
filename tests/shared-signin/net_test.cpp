// The sign-in service client against a local TLS service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "shared_signin/net.hpp"
#include "signin_testsupport/local_service.hpp"

namespace {

using namespace shared_signin;
using namespace std::chrono_literals;
using signin_testsupport::LocalSigninService;
using signin_testsupport::ScriptedReply;

const std::string TICKET = "/api/sso/ticket";
const std::string SESSION = "/api/sso/client-session";
const std::string REFRESH = "/api/auth/refresh";
const std::string LOGOUT = "/api/auth/logout";

class SigninClient : public ::testing::Test {
 protected:
  SigninHttpClient client(std::chrono::milliseconds head = 8000ms, std::chrono::milliseconds body = 8000ms) {
    return SigninHttpClient(service_.client_options(head, body));
  }
  LocalSigninService service_;
};

TEST_F(SigninClient, ProgramClientUsesTheBuiltInService) {
  const SigninHttpClient program = signin_http_client();
  const HttpClientOptions& options = program.options();
  EXPECT_EQ(options.base, API_BASE);
  EXPECT_FALSE(options.ca_file);
  EXPECT_EQ(options.connect_timeout, 4s);
  EXPECT_EQ(options.head_timeout, 8s);
  EXPECT_EQ(options.body_timeout, 8s);
}

TEST_F(SigninClient, StatusesAreJudged) {
  const struct {
    int status;
    std::optional<NetFailure> failure;
  } cases[] = {
      {401, NetFailure::Refused},     {403, NetFailure::Refused},     {400, NetFailure::Unavailable},
      {404, NetFailure::Unavailable}, {429, NetFailure::Unavailable}, {500, NetFailure::Unavailable},
      {302, NetFailure::Unavailable},  // a redirect without a place to go
      {200, std::nullopt},            {201, std::nullopt},
  };
  auto c = client();
  for (const auto& row : cases) {
    SCOPED_TRACE(row.status);
    service_.reply(REFRESH, {row.status, R"({"token":"t","refreshToken":"r"})"});
    auto got = refresh_session(c, "old-token");
    if (row.failure) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *row.failure);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->token, "t");
      EXPECT_EQ(got->refresh_token, "r");
    }
  }
}

TEST_F(SigninClient, BodiesThatAreNotReplies) {
  auto c = client();
  for (std::string body : {"", "not json", "{\"token\":", "null", "[]", "[{\"token\":\"t\"}]", "\"text\"", "1"}) {
    SCOPED_TRACE(body);
    ScriptedReply reply{200, body};
    service_.reply(TICKET, reply);
    service_.reply(SESSION, reply);
    service_.reply(REFRESH, reply);
    auto ticket = issue_sso_ticket(c, "access");
    auto session = exchange_ticket_for_session(c, "ticket-0123456789");
    auto refreshed = refresh_session(c, "rt");
    ASSERT_FALSE(ticket);
    ASSERT_FALSE(session);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(ticket.error(), NetFailure::BadReply);
    EXPECT_EQ(session.error(), NetFailure::BadReply);
    EXPECT_EQ(refreshed.error(), NetFailure::BadReply);
  }
}

TEST_F(SigninClient, ReadJsonReplyGivesAnyJsonValue) {
  auto c = client();
  for (std::string body : {"null", "[1,2]", "\"s\"", " {\"a\":1} "}) {
    SCOPED_TRACE(body);
    service_.reply("/any", {200, body});
    auto reply = c.post_json("/any", nlohmann::json::object());
    ASSERT_TRUE(reply);
    auto value = read_json_reply(std::move(*reply));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, nlohmann::json::parse(body));
  }
  service_.reply("/any", {200, "\xEF\xBB\xBF{}"});
  auto reply = c.post_json("/any", nlohmann::json::object());
  ASSERT_TRUE(reply);
  EXPECT_EQ(read_json_reply(std::move(*reply)).error(), NetFailure::BadReply);
}

TEST_F(SigninClient, TicketRequest) {
  auto c = client();
  const struct {
    const char* name;
    std::string body;
    std::optional<std::string> ticket;
  } cases[] = {
      {"16 bytes", R"({"ticket":"0123456789abcdef","other":1})", "0123456789abcdef"},
      {"15 bytes", R"({"ticket":"0123456789abcde"})", std::nullopt},
      {"a number", R"({"ticket":1234567890123456789})", std::nullopt},
      {"missing", R"({"tickets":"0123456789abcdef"})", std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    service_.reply(TICKET, {200, row.body});
    auto got = issue_sso_ticket(c, " access token");
    if (row.ticket) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *row.ticket);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), NetFailure::BadReply);
    }
  }
  // What was sent: the bearer exactly as given, the body, the headers.
  auto sent = service_.requests_to(TICKET);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer  access token");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("user-agent"), "HalvoDesktop-Signin/0.1.0");
  EXPECT_EQ(sent[0].header("accept"), "*/*");
  EXPECT_EQ(sent[0].body, R"({"panel":"veska-desktop"})");
}

TEST_F(SigninClient, ClientSessionRequest) {
  auto c = client();
  const struct {
    const char* name;
    std::string body;
    bool ok;
  } cases[] = {
      {"complete", R"({"user":{"id":"u1","x":2},"token":"at","refreshToken":"rt"})", true},
      {"empty token and refresh token", R"({"user":{"id":"u1"},"token":"","refreshToken":""})", true},
      {"empty user id", R"({"user":{"id":""},"token":"at","refreshToken":"rt"})", false},
      {"numeric user id", R"({"user":{"id":7},"token":"at","refreshToken":"rt"})", false},
      {"user not an object", R"({"user":"u1","token":"at","refreshToken":"rt"})", false},
      {"no user", R"({"token":"at","refreshToken":"rt"})", false},
      {"token not a text", R"({"user":{"id":"u1"},"token":null,"refreshToken":"rt"})", false},
      {"no refresh token", R"({"user":{"id":"u1"},"token":"at"})", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    service_.reply(SESSION, {201, row.body});
    auto got = exchange_ticket_for_session(c, "tk\"1");
    ASSERT_EQ(got.has_value(), row.ok);
    if (!row.ok) {
      EXPECT_EQ(got.error(), NetFailure::BadReply);
    }
  }
  auto session = (service_.reply(SESSION, {200, cases[0].body}), exchange_ticket_for_session(c, "tk"));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_id, "u1");
  EXPECT_EQ(session->token, "at");
  EXPECT_EQ(session->refresh_token, "rt");
  auto sent = service_.requests_to(SESSION);
  EXPECT_EQ(sent.front().body, R"({"ticket":"tk\"1"})");
  EXPECT_FALSE(sent.front().has_header("authorization"));
}

TEST_F(SigninClient, RefreshRequestAndLogoutBodies) {
  auto c = client();
  service_.reply(REFRESH, {200, R"({"refreshToken":"r2"})"});
  auto missing = refresh_session(c, "r1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), NetFailure::BadReply);
  service_.reply(REFRESH, {200, R"({"token":"t2"})"});
  EXPECT_EQ(refresh_session(c, "r1").error(), NetFailure::BadReply);
  EXPECT_EQ(service_.requests_to(REFRESH).front().body, R"({"refreshToken":"r1"})");

  service_.reply(LOGOUT, {500, "{}"});
  logout_everywhere(c, "r/1+");
  auto sent = service_.requests_to(LOGOUT);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"everywhere":true,"refreshToken":"r/1+"})");
}

TEST_F(SigninClient, InvalidHeaderValueFailsBeforeAnythingIsSent) {
  auto c = client();
  service_.reply(TICKET, {200, R"({"ticket":"0123456789abcdef"})"});
  for (const std::string& token : std::vector<std::string>{"a\nb", "a\rb", std::string("a\0b", 3), "a\x7f", "a\x1f"}) {
    auto got = issue_sso_ticket(c, token);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), NetFailure::Unavailable);
  }
  EXPECT_TRUE(service_.requests().empty());
  // A tab and bytes above 0x7f are fine in a header value.
  EXPECT_TRUE(issue_sso_ticket(c, "a\tb\xC3\xA9"));
  EXPECT_TRUE(header_value_ok("Bearer a\tb"));
  EXPECT_FALSE(header_value_ok("Bearer \x7f"));
}

TEST_F(SigninClient, SlowReplies) {
  // Time-outs shortened for the test; the delays keep wide margins to them.
  auto c = client(1500ms, 1500ms);
  const std::string ok = R"({"token":"t","refreshToken":"r"})";

  // Head and body each within their own time-out, together beyond either.
  service_.reply(REFRESH, {200, ok, 1000ms, 1000ms});
  EXPECT_TRUE(refresh_session(c, "r"));

  service_.reply(REFRESH, {200, ok, 3000ms, 0ms});
  auto late_head = refresh_session(c, "r");
  ASSERT_FALSE(late_head);
  EXPECT_EQ(late_head.error(), NetFailure::Unavailable);

  service_.reply(REFRESH, {200, ok, 0ms, 3000ms});
  auto late_body = refresh_session(c, "r");
  ASSERT_FALSE(late_body);
  EXPECT_EQ(late_body.error(), NetFailure::BadReply);

  // A refusal's body is never waited for.
  service_.reply(REFRESH, {401, ok, 0ms, 3000ms});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(refresh_session(c, "r").error(), NetFailure::Refused);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

TEST_F(SigninClient, RedirectsOnlyToHttps) {
  auto c = client();
  // Followed on https, with the method and body kept for 307.
  service_.reply("/api/auth/refresh", {307, "", {}, {}, {{"Location", service_.base() + "/moved"}}});
  service_.reply("/moved", {200, R"({"token":"t","refreshToken":"r"})"});
  ASSERT_TRUE(refresh_session(c, "r1"));
  auto moved = service_.requests_to("/moved");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].body, R"({"refreshToken":"r1"})");

  // Never to plain http: the token would travel in the clear.
  LocalSigninService plain(LocalSigninService::Transport::Plain);
  plain.reply("/api/auth/refresh", {200, R"({"token":"t","refreshToken":"r"})"});
  service_.reply("/api/auth/refresh", {308, "", {}, {}, {{"Location", plain.base() + "/api/auth/refresh"}}});
  auto refused = refresh_session(c, "r1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), NetFailure::Unavailable);
  EXPECT_TRUE(plain.requests().empty());

  // A loop ends after ten redirects.
  service_.reply("/loop", {302, "", {}, {}, {{"Location", service_.base() + "/loop"}}});
  service_.clear_requests();
  auto looped = c.post_json("/loop", nlohmann::json::object());
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), NetFailure::Unavailable);
  EXPECT_EQ(service_.requests_to("/loop").size(), 11u);
}

TEST_F(SigninClient, RedirectsStayWithinTheServiceOrigin) {
  auto c = client();
  const std::string tokens = R"({"token":"t","refreshToken":"r"})";
  // Within the origin, as an absolute or a relative address: followed.
  service_.reply("/moved", {200, tokens});
  service_.reply("/api/auth/moved", {200, tokens});
  for (const std::string& location : {service_.base() + "/moved", std::string("/moved"), std::string("moved")}) {
    SCOPED_TRACE(location);
    service_.reply(REFRESH, {307, "", {}, {}, {{"Location", location}}});
    EXPECT_TRUE(refresh_session(c, "r1"));
  }

  // Another host and another port under the same trust: each would answer,
  // but the token in the body and the bearer in the header must not reach
  // them.
  LocalSigninService other_host(service_, "127.0.0.2");
  LocalSigninService other_port(service_, "127.0.0.1");
  for (auto* elsewhere : {&other_host, &other_port}) {
    SCOPED_TRACE(elsewhere->base());
    elsewhere->reply(REFRESH, {200, tokens});
    elsewhere->reply(TICKET, {200, R"({"ticket":"0123456789abcdef"})"});
    for (int status : {301, 302, 303, 307, 308}) {
      SCOPED_TRACE(status);
      service_.reply(REFRESH, {status, "", {}, {}, {{"Location", elsewhere->base() + REFRESH}}});
      auto refreshed = refresh_session(c, "r1");
      ASSERT_FALSE(refreshed);
      EXPECT_EQ(refreshed.error(), NetFailure::Unavailable);
    }
    // Also after a hop within the origin, and with the address in another case.
    service_.reply(TICKET, {307, "", {}, {}, {{"Location", "/hop"}}});
    service_.reply("/hop", {307, "", {}, {}, {{"Location", "  HTTPS://" + elsewhere->base().substr(8) + TICKET}}});
    EXPECT_EQ(issue_sso_ticket(c, "access").error(), NetFailure::Unavailable);
    EXPECT_TRUE(elsewhere->requests().empty());
  }
  // A target that cannot be read goes nowhere either.
  service_.reply(REFRESH, {307, "", {}, {}, {{"Location", "https://[::1"}}});
  EXPECT_EQ(refresh_session(c, "r1").error(), NetFailure::Unavailable);

  // The client stays usable for its service.
  service_.reply(REFRESH, {200, tokens});
  EXPECT_TRUE(refresh_session(c, "r1"));
}

TEST_F(SigninClient, ReplyBodyHasALimit) {
  auto c = client();
  const std::string tokens = R"({"token":"t","refreshToken":"r"})";
  const struct {
    const char* name;
    std::size_t trailing;
    bool ok;
  } cases[] = {
      {"at the limit", MAX_REPLY_BODY_BYTES - tokens.size(), true},
      {"one byte over", MAX_REPLY_BODY_BYTES - tokens.size() + 1, false},
      {"a huge body", std::size_t{256} << 20, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Valid JSON all the same: white space after the value.
    ScriptedReply reply{200, tokens};
    reply.trailing_bytes = row.trailing;
    service_.reply(REFRESH, reply);
    auto got = refresh_session(c, "r1");
    ASSERT_EQ(got.has_value(), row.ok);
    if (!row.ok) {
      EXPECT_EQ(got.error(), NetFailure::BadReply);
    }
  }
  service_.reply(REFRESH, {200, tokens});
  EXPECT_TRUE(refresh_session(c, "r1"));
}

TEST_F(SigninClient, ANulDoesNotEndTheReply) {
  auto c = client();
  const std::string tokens = R"({"token":"t","refreshToken":"rotated"})";
  for (const std::string& body : {tokens + std::string("\0junk", 5), tokens + std::string(1, '\0'),
                                  std::string(1, '\0') + tokens}) {
    service_.reply(REFRESH, {200, body});
    auto got = refresh_session(c, "r1");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), NetFailure::BadReply);
  }
}

TEST_F(SigninClient, TrustAndReachability) {
  service_.reply(REFRESH, {200, R"({"token":"t","refreshToken":"r"})"});
  // The system's trust store does not know the test CA.
  HttpClientOptions untrusted = service_.client_options();
  untrusted.ca_file.reset();
  SigninHttpClient system_trust(untrusted);
  EXPECT_EQ(refresh_session(system_trust, "r").error(), NetFailure::Unavailable);
  EXPECT_TRUE(service_.requests().empty());

  // Nothing listens: not sent.
  HttpClientOptions closed = service_.client_options();
  closed.base = "https://127.0.0.1:1";
  SigninHttpClient nowhere(closed);
  EXPECT_EQ(refresh_session(nowhere, "r").error(), NetFailure::Unavailable);
  logout_everywhere(nowhere, "r");  // ignored

  // Plain http is never spoken, not even as the base.
  LocalSigninService plain(LocalSigninService::Transport::Plain);
  plain.reply(REFRESH, {200, R"({"token":"t","refreshToken":"r"})"});
  HttpClientOptions http = service_.client_options();
  http.base = plain.base();
  SigninHttpClient cleartext(http);
  EXPECT_EQ(refresh_session(cleartext, "r").error(), NetFailure::Unavailable);
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(SigninClient, ReplyDroppedUnreadLeavesTheClientUsable) {
  auto c = client(2000ms, 2000ms);
  service_.reply("/slow", {200, "{}", 0ms, 1500ms});
  {
    auto reply = c.post_json("/slow", nlohmann::json::object());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 200);
  }  // dropped unread
  service_.reply(REFRESH, {200, R"({"token":"t","refreshToken":"r"})"});
  EXPECT_TRUE(refresh_session(c, "r"));
}

// A start without a stored sign-in builds a client and sends nothing; it
// must not pay for loading libcurl and the libraries it pulls in.
bool libcurl_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/libcurl.so") != std::string::npos) return true;
  }
  return false;
}

TEST(SigninClientLoading, LibcurlIsLoadedWithTheFirstRequestOnly) {
  // A fresh process: the other tests of this program may have loaded it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LocalSigninService service;
        SigninHttpClient c(service.client_options(8000ms, 8000ms));
        const SigninHttpClient program = signin_http_client();
        if (libcurl_mapped()) _exit(1);
        service.reply(REFRESH, {200, R"({"token":"t","refreshToken":"r"})"});
        if (!refresh_session(c, "old-token")) _exit(2);
        _exit(libcurl_mapped() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
