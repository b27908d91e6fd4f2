// The client of the platform's sign-in service: a blocking HTTPS client with
// fixed settings, the judging of replies and the four requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <halvo/build_settings.hpp>
#include <nlohmann/json.hpp>

namespace shared_signin {

// The sign-in service: the platform's web origin, no trailing slash.
inline constexpr std::string_view API_BASE = halvo::build::WEB_ORIGIN;
inline constexpr std::string_view SIGNIN_USER_AGENT = "HalvoDesktop-Signin/0.1.0";
// The largest reply body that is read; a longer one is a bad reply. The
// service's replies are a few kilobytes at most.
inline constexpr std::size_t MAX_REPLY_BODY_BYTES = std::size_t{1} << 20;

enum class NetFailure : std::uint8_t {
  Refused = 0,      // 401 or 403
  Unavailable = 1,  // not sent, no reply head in time, or another non-2xx status
  BadReply = 2,     // a 2xx whose body is late, not JSON, or lacks a field
};

struct ClientSession {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};

struct RefreshedTokens {
  std::string token;
  std::string refresh_token;
};

// How the client is made. The defaults are the program's own: the built-in
// service, the system's trust store and proxy settings, and the time-outs
// below. Tests point it at a local service with its own CA.
struct HttpClientOptions {
  std::string base{API_BASE};
  std::optional<std::filesystem::path> ca_file;  // none: the system's trust store
  std::chrono::milliseconds connect_timeout{4000};
  std::chrono::milliseconds head_timeout{8000};  // from sending to the reply's head
  std::chrono::milliseconds body_timeout{8000};  // from the start of the body read
};

class SigninHttpClient;
namespace detail {
struct HttpTransfer;
}

// A reply whose status and headers have arrived; its body is not read yet.
// Dropping it unread abandons the body. It must not outlive its client.
class HttpReply {
 public:
  HttpReply(HttpReply&& other) noexcept;
  HttpReply& operator=(HttpReply&& other) noexcept;
  HttpReply(const HttpReply&) = delete;
  HttpReply& operator=(const HttpReply&) = delete;
  ~HttpReply();

  [[nodiscard]] long status() const { return status_; }
  // The whole body, within the body time-out and at most
  // MAX_REPLY_BODY_BYTES; BadReply when it fails.
  [[nodiscard]] std::expected<std::string, NetFailure> read_body();

 private:
  friend class SigninHttpClient;
  HttpReply(detail::HttpTransfer* transfer, long status) : transfer_(transfer), status_(status) {}
  detail::HttpTransfer* transfer_ = nullptr;
  long status_ = 0;
};

// One client per operation and thread. Requests made one after the other
// reuse its connection.
class SigninHttpClient {
 public:
  explicit SigninHttpClient(HttpClientOptions options = {});
  SigninHttpClient(SigninHttpClient&&) noexcept;
  SigninHttpClient& operator=(SigninHttpClient&&) noexcept;
  ~SigninHttpClient();

  [[nodiscard]] const HttpClientOptions& options() const;

  // POST base + path with the JSON body (compact, members in byte order) and,
  // when given, "Authorization: <authorization>". Redirects are followed on
  // https within the origin of base only (at most ten); one that leads
  // elsewhere ends the request unsent there. Unavailable when the request
  // cannot be built or sent, is redirected elsewhere, or no reply head
  // arrives in time. A reply that is still alive is abandoned first.
  [[nodiscard]] std::expected<HttpReply, NetFailure> post_json(std::string_view path, const nlohmann::json& body,
                                                               std::optional<std::string_view> authorization = {});

 private:
  std::unique_ptr<detail::HttpTransfer> transfer_;
};

// The program's client: API_BASE, the system's trust and proxy settings,
// user agent, 4 s to connect, 8 s to the head, 8 s for the body.
[[nodiscard]] SigninHttpClient signin_http_client();

// A header value may not hold a control character other than tab, nor DEL.
[[nodiscard]] bool header_value_ok(std::string_view value);

// 401/403 Refused; 2xx: the body as one JSON value, else BadReply; any other
// status Unavailable (the body is not read).
[[nodiscard]] std::expected<nlohmann::json, NetFailure> read_json_reply(HttpReply reply);

[[nodiscard]] std::expected<std::string, NetFailure> issue_sso_ticket(SigninHttpClient& client,
                                                                      std::string_view access_token);
[[nodiscard]] std::expected<ClientSession, NetFailure> exchange_ticket_for_session(SigninHttpClient& client,
                                                                                   std::string_view ticket);
[[nodiscard]] std::expected<RefreshedTokens, NetFailure> refresh_session(SigninHttpClient& client,
                                                                         std::string_view refresh_token);
// Logs the token's user out everywhere; every failure is ignored and the
// reply is not looked at.
void logout_everywhere(SigninHttpClient& client, std::string_view refresh_token);

}  // namespace shared_signin
