#include "shared_signin/net.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "curl_library.hpp"
#include "json_text.hpp"
#include "platform/text.hpp"

namespace shared_signin {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace detail {

// The one transfer of a client at a time, on a multi handle so that the
// time until the reply's head and the time of the body read are watched
// apart, to the millisecond.
struct HttpTransfer {
  HttpClientOptions options;
  std::chrono::milliseconds head_timeout{};
  std::chrono::milliseconds body_timeout{};
  const CurlLibrary* curl = nullptr;  // set with the handles
  bool opened = false;                 // the handles were tried for
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;

  bool active = false;  // `easy` belongs to `multi`
  bool done = false;
  CURLcode result = CURLE_OK;
  bool head_done = false;
  long status = 0;
  int requests_made = 0;   // sent on a connection: the first, then one per followed redirect
  int replies_begun = 0;   // reply heads that have begun to arrive
  bool block_has_location = false;
  std::string location;  // the current head's first Location, as libcurl takes it
  std::string body;

  explicit HttpTransfer(HttpClientOptions o) : options(std::move(o)) {}

  // Makes the handles on the first request: a client that never sends one
  // never loads libcurl. False when they cannot be had; that is final.
  bool open() {
    if (easy != nullptr) return true;
    if (opened) return false;
    opened = true;
    curl = curl_library();
    if (curl == nullptr) return false;
    multi = curl->multi_init();
    easy = curl->easy_init();
    if (multi == nullptr || easy == nullptr) {
      release_handles();
      return false;
    }
    if (!configure(true)) {
      // The settings cannot be had: the library's defaults with a 30 s
      // request time-out, no user agent and no connect time-out.
      curl->easy_reset(easy);
      if (!configure(false)) release_handles();
    }
    return easy != nullptr;
  }

  ~HttpTransfer() {
    abandon();
    release_handles();
    clear_headers();
  }

  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  void release_handles() {
    if (easy != nullptr) curl->easy_cleanup(easy);
    if (multi != nullptr) curl->multi_cleanup(multi);
    easy = nullptr;
    multi = nullptr;
  }

  void clear_headers() {
    if (headers != nullptr) curl->slist_free_all(headers);
    headers = nullptr;
  }

  bool configure(bool as_specified) {
    bool ok = true;
    auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    // Only https, also after a redirect: a redirect must never carry a
    // token in the clear.
    set(curl->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl->easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl->easy_setopt(easy, CURLOPT_MAXREDIRS, 10L));
    // A proxy's answer to CONNECT is not the service's reply head.
    set(curl->easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl->easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header));
    set(curl->easy_setopt(easy, CURLOPT_HEADERDATA, this));
    set(curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body));
    set(curl->easy_setopt(easy, CURLOPT_WRITEDATA, this));
    set(curl->easy_setopt(easy, CURLOPT_PREREQFUNCTION, &HttpTransfer::on_request));
    set(curl->easy_setopt(easy, CURLOPT_PREREQDATA, this));
    if (options.ca_file) {
      set(curl->easy_setopt(easy, CURLOPT_CAINFO, options.ca_file->c_str()));
      set(curl->easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr)));
    }
    if (as_specified) {
      set(curl->easy_setopt(easy, CURLOPT_USERAGENT, std::string(SIGNIN_USER_AGENT).c_str()));
      set(curl->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())));
      head_timeout = options.head_timeout;
      body_timeout = options.body_timeout;
    } else {
      head_timeout = std::chrono::seconds(30);
      body_timeout = std::chrono::seconds(30);
    }
    return ok;
  }

  // Called before each request goes out on a connection. When a kept-alive
  // connection dies before any byte of the reply, libcurl sends the same
  // request again on a fresh one; but the service may have acted on the
  // first (a one-time ticket spent, a refresh token rotated), so a request
  // is sent once and such a loss is a failed request. A request after a
  // reply head has begun is a redirect being followed.
  static int on_request(void* self_ptr, char*, char*, int, int) {
    auto* self = static_cast<HttpTransfer*>(self_ptr);
    if (self->requests_made > self->replies_begun) return CURL_PREREQFUNC_ABORT;
    ++self->requests_made;
    return CURL_PREREQFUNC_OK;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<HttpTransfer*>(self_ptr);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      // A new reply head: a redirect's, an interim one's, or the final one.
      ++self->replies_begun;
      self->block_has_location = false;
      self->location.clear();
      self->body.clear();
    } else if (line.size() >= 9 && std::equal(line.begin(), line.begin() + 9, "location:",
                                              [](char a, char b) { return (a | 0x20) == b; })) {
      // libcurl follows the first one, trimmed.
      if (!self->block_has_location) self->location = trim_header_value(line.substr(9));
      self->block_has_location = true;
    } else if (line == "\r\n" || line == "\n") {
      long code = 0;
      self->curl->easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
      const bool interim = code >= 100 && code < 200;
      const bool followed = code >= 300 && code < 400 && self->block_has_location;
      // The request carries a token or a ticket, in its body or its
      // Authorization: it goes nowhere but to the service. Ending the
      // transfer here, before libcurl acts on the head, sends nothing to
      // the other place.
      if (followed && !self->within_origin(self->location)) return 0;
      if (!interim && !followed) {
        self->head_done = true;
        self->status = code;
      }
    }
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<HttpTransfer*>(self_ptr);
    const std::size_t length = size * count;
    // No reply of the service comes near the limit; a body that passes it
    // is refused as it arrives, not after it has filled the memory.
    if (length > MAX_REPLY_BODY_BYTES - self->body.size()) {
      self->body.clear();
      return CURL_WRITEFUNC_ERROR;
    }
    self->body.append(data, length);
    return length;
  }

  static std::string_view trim_header_value(std::string_view value) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    return value;
  }

  // Scheme, host and port of an address, as libcurl reads them to connect;
  // `relative_to` resolves a relative one as libcurl does for a redirect.
  std::optional<std::array<std::string, 3>> origin_of(std::string_view address, const char* relative_to) const {
    CURLU* handle = curl->url();
    if (handle == nullptr) return std::nullopt;
    std::optional<std::array<std::string, 3>> origin;
    const std::string text(address);
    bool ok = relative_to == nullptr || curl->url_set(handle, CURLUPART_URL, relative_to, 0) == CURLUE_OK;
    const unsigned int flags = relative_to == nullptr ? 0u : CURLU_URLENCODE | CURLU_ALLOW_SPACE;
    ok = ok && curl->url_set(handle, CURLUPART_URL, text.c_str(), flags) == CURLUE_OK;
    if (ok) {
      std::array<std::string, 3> parts;
      const std::pair<CURLUPart, unsigned int> wanted[] = {
          {CURLUPART_SCHEME, 0u}, {CURLUPART_HOST, 0u}, {CURLUPART_PORT, CURLU_DEFAULT_PORT}};
      for (std::size_t i = 0; ok && i < parts.size(); ++i) {
        char* part = nullptr;
        ok = curl->url_get(handle, wanted[i].first, &part, wanted[i].second) == CURLUE_OK && part != nullptr;
        if (ok) parts[i] = platform::to_ascii_lower(part);
        if (part != nullptr) curl->free(part);
      }
      if (ok) origin = std::move(parts);
    }
    curl->url_cleanup(handle);
    return origin;
  }

  // A redirect target that cannot be read counts as elsewhere.
  bool within_origin(std::string_view location) const {
    char* current = nullptr;
    if (curl->easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || current == nullptr) return false;
    const auto service = origin_of(options.base, nullptr);
    const auto target = origin_of(location, current);
    return service && target && *service == *target;
  }

  void abandon() {
    if (active) curl->multi_remove_handle(multi, easy);
    active = false;
  }

  // Runs the transfer until `reached` holds or it ends (true), or until the
  // deadline (false).
  template <class Reached>
  bool drive(Clock::time_point deadline, Reached reached) {
    for (;;) {
      int running = 0;
      if (curl->multi_perform(multi, &running) != CURLM_OK) {
        done = true;
        result = CURLE_FAILED_INIT;
      }
      int queued = 0;
      while (CURLMsg* message = curl->multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          done = true;
          result = message->data.result;
        }
      }
      if (reached() || done) return true;
      const auto now = Clock::now();
      if (now >= deadline) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      const int wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, 50));
      curl->multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
  }
};

}  // namespace detail

HttpReply::HttpReply(HttpReply&& other) noexcept
    : transfer_(std::exchange(other.transfer_, nullptr)), status_(other.status_) {}

HttpReply& HttpReply::operator=(HttpReply&& other) noexcept {
  if (this != &other) {
    if (transfer_ != nullptr) transfer_->abandon();
    transfer_ = std::exchange(other.transfer_, nullptr);
    status_ = other.status_;
  }
  return *this;
}

HttpReply::~HttpReply() {
  if (transfer_ != nullptr) transfer_->abandon();
}

std::expected<std::string, NetFailure> HttpReply::read_body() {
  if (transfer_ == nullptr) return std::unexpected(NetFailure::BadReply);
  detail::HttpTransfer& t = *transfer_;
  // The body's own time-out counts from the start of this read.
  const bool ended = t.drive(Clock::now() + t.body_timeout, [] { return false; });
  t.abandon();
  transfer_ = nullptr;
  if (!ended || t.result != CURLE_OK) return std::unexpected(NetFailure::BadReply);
  return std::move(t.body);
}

SigninHttpClient::SigninHttpClient(HttpClientOptions options)
    : transfer_(std::make_unique<detail::HttpTransfer>(std::move(options))) {}
SigninHttpClient::SigninHttpClient(SigninHttpClient&&) noexcept = default;
SigninHttpClient& SigninHttpClient::operator=(SigninHttpClient&&) noexcept = default;
SigninHttpClient::~SigninHttpClient() = default;

const HttpClientOptions& SigninHttpClient::options() const { return transfer_->options; }

bool header_value_ok(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

std::expected<HttpReply, NetFailure> SigninHttpClient::post_json(std::string_view path, const json& body,
                                                                 std::optional<std::string_view> authorization) {
  if (!transfer_) return std::unexpected(NetFailure::Unavailable);
  detail::HttpTransfer& t = *transfer_;
  t.abandon();
  t.clear_headers();
  if (!t.open()) return std::unexpected(NetFailure::Unavailable);

  // The request is built completely before anything is sent.
  if (authorization && !header_value_ok(*authorization)) return std::unexpected(NetFailure::Unavailable);
  std::string body_text;
  try {
    body_text = body.dump();  // compact; an object's members in byte order
  } catch (const std::exception&) {
    return std::unexpected(NetFailure::Unavailable);
  }
  const std::string url = t.options.base + std::string(path);
  t.headers = t.curl->slist_append(nullptr, "Content-Type: application/json");
  if (t.headers != nullptr && authorization) {
    const std::string line = "Authorization: " + std::string(*authorization);
    curl_slist* grown = t.curl->slist_append(t.headers, line.c_str());
    if (grown == nullptr) t.clear_headers();
    t.headers = grown;
  }
  if (t.headers == nullptr) return std::unexpected(NetFailure::Unavailable);
  bool ok = t.curl->easy_setopt(t.easy, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && t.curl->easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_text.size())) == CURLE_OK;
  ok = ok && t.curl->easy_setopt(t.easy, CURLOPT_COPYPOSTFIELDS, body_text.c_str()) == CURLE_OK;
  ok = ok && t.curl->easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.headers) == CURLE_OK;
  if (!ok) return std::unexpected(NetFailure::Unavailable);

  t.done = false;
  t.result = CURLE_OK;
  t.head_done = false;
  t.status = 0;
  t.requests_made = 0;
  t.replies_begun = 0;
  t.block_has_location = false;
  t.location.clear();
  t.body.clear();
  if (t.curl->multi_add_handle(t.multi, t.easy) != CURLM_OK) return std::unexpected(NetFailure::Unavailable);
  t.active = true;

  // Sending up to the reply's head, within the head time-out.
  const bool ended = t.drive(Clock::now() + t.head_timeout, [&t] { return t.head_done; });
  if (!ended) {
    t.abandon();
    return std::unexpected(NetFailure::Unavailable);
  }
  if (!t.head_done) {
    if (!t.done || t.result != CURLE_OK) {
      t.abandon();
      return std::unexpected(NetFailure::Unavailable);
    }
    // Ended without a head we could single out (e.g. a 3xx that was not
    // followed): its status is the reply's.
    t.curl->easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.status);
    t.head_done = true;
  }
  return HttpReply(&t, t.status);
}

SigninHttpClient signin_http_client() { return SigninHttpClient(HttpClientOptions{}); }

namespace {

std::optional<json> parse_json_value(std::string_view text) {
  // Only white space may stand around the value.
  if (!detail::json_text_readable_whole(text)) return std::nullopt;
  try {
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A field of the top-level object; every field of a value that is not an
// object is missing.
const json* field(const json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> text_field(const json& value, std::string_view name) {
  const json* f = field(value, name);
  if (f == nullptr || !f->is_string()) return std::nullopt;
  return f->get<std::string>();
}

std::expected<json, NetFailure> request(SigninHttpClient& client, std::string_view path, const json& body,
                                        std::optional<std::string_view> authorization = {}) {
  auto reply = client.post_json(path, body, authorization);
  if (!reply) return std::unexpected(reply.error());
  return read_json_reply(std::move(*reply));
}

}  // namespace

std::expected<json, NetFailure> read_json_reply(HttpReply reply) {
  const long status = reply.status();
  // 1. A refusal; its body is not read.
  if (status == 401 || status == 403) return std::unexpected(NetFailure::Refused);
  // 2. Success: the whole body as one JSON value.
  if (status >= 200 && status <= 299) {
    auto body = reply.read_body();
    if (!body) return std::unexpected(NetFailure::BadReply);
    auto value = parse_json_value(*body);
    if (!value) return std::unexpected(NetFailure::BadReply);
    return std::move(*value);
  }
  // 3. Anything else.
  return std::unexpected(NetFailure::Unavailable);
}

std::expected<std::string, NetFailure> issue_sso_ticket(SigninHttpClient& client, std::string_view access_token) {
  const std::string authorization = "Bearer " + std::string(access_token);
  auto reply = request(client, "/api/sso/ticket", json{{"panel", "veska-desktop"}}, authorization);
  if (!reply) return std::unexpected(reply.error());
  auto ticket = text_field(*reply, "ticket");
  if (!ticket || ticket->size() < 16) return std::unexpected(NetFailure::BadReply);
  return std::move(*ticket);
}

std::expected<ClientSession, NetFailure> exchange_ticket_for_session(SigninHttpClient& client,
                                                                     std::string_view ticket) {
  auto reply = request(client, "/api/sso/client-session", json{{"ticket", std::string(ticket)}});
  if (!reply) return std::unexpected(reply.error());
  const json* user = field(*reply, "user");
  if (user == nullptr || !user->is_object()) return std::unexpected(NetFailure::BadReply);
  auto user_id = text_field(*user, "id");
  if (!user_id || user_id->empty()) return std::unexpected(NetFailure::BadReply);
  auto token = text_field(*reply, "token");
  if (!token) return std::unexpected(NetFailure::BadReply);
  auto refresh_token = text_field(*reply, "refreshToken");
  if (!refresh_token) return std::unexpected(NetFailure::BadReply);
  return ClientSession{std::move(*user_id), std::move(*token), std::move(*refresh_token)};
}

std::expected<RefreshedTokens, NetFailure> refresh_session(SigninHttpClient& client,
                                                           std::string_view refresh_token) {
  auto reply = request(client, "/api/auth/refresh", json{{"refreshToken", std::string(refresh_token)}});
  if (!reply) return std::unexpected(reply.error());
  auto token = text_field(*reply, "token");
  if (!token) return std::unexpected(NetFailure::BadReply);
  auto rotated = text_field(*reply, "refreshToken");
  if (!rotated) return std::unexpected(NetFailure::BadReply);
  return RefreshedTokens{std::move(*token), std::move(*rotated)};
}

void logout_everywhere(SigninHttpClient& client, std::string_view refresh_token) {
  // The reply, its status included, is dropped unread.
  (void)client.post_json("/api/auth/logout",
                         json{{"everywhere", true}, {"refreshToken", std::string(refresh_token)}});
}

}  // namespace shared_signin
