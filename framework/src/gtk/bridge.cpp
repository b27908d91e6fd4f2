#include "gtk/bridge.hpp"

#include <array>
#include <fstream>

namespace desk::gtk {

namespace {

std::string json_text(const Json& value) {
  // ASCII-only output: the text is also read as script source, where a raw
  // U+2028 once ended a string literal.
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace

Result<url::Url> app_page_url(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string text = std::string(ASSET_SCHEME) + "://" + ASSET_HOST + "/";
  text += path;
  auto parsed = url::parse(text);
  if (!parsed) return fail("application page " + std::string(path) + " is not a valid address");
  return *parsed;
}

Result<std::string> new_invoke_key() {
  std::array<unsigned char, KEY_LENGTH / 2> bytes{};
  std::ifstream random("/dev/urandom", std::ios::binary);
  if (!random.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    return fail("no random bytes for the invoke key (/dev/urandom)");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string key;
  key.reserve(KEY_LENGTH);
  for (unsigned char byte : bytes) {
    key += HEX[byte >> 4];
    key += HEX[byte & 0x0f];
  }
  return key;
}

std::string with_invoke_key(std::string script, std::string_view key) {
  const std::string literal = "\"" + std::string(key) + "\"";
  for (auto at = script.find(KEY_PLACEHOLDER); at != std::string::npos;
       at = script.find(KEY_PLACEHOLDER, at + literal.size()))
    script.replace(at, KEY_PLACEHOLDER.size(), literal);
  return script;
}

std::expected<PageCall, CallRejection> read_page_call(std::string_view message, std::string_view key) {
  // The key first, compared without an early exit, before anything of the
  // message is decoded.
  if (key.size() != KEY_LENGTH || message.size() < KEY_LENGTH) return std::unexpected(CallRejection::Dropped);
  unsigned difference = 0;
  for (std::size_t i = 0; i < KEY_LENGTH; ++i)
    difference |= static_cast<unsigned char>(message[i]) ^ static_cast<unsigned char>(key[i]);
  if (difference != 0) return std::unexpected(CallRejection::Dropped);

  const std::string_view body = message.substr(KEY_LENGTH);
  Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
  if (!parsed.is_array() || parsed.size() != 3 || !parsed[0].is_string() || !parsed[1].is_string())
    return std::unexpected(CallRejection::Malformed);
  return PageCall{parsed[0].get<std::string>(), parsed[1].get<std::string>(), std::move(parsed[2])};
}

acl::PageOrigin page_origin(const url::Url& committed) {
  if (committed.scheme() == ASSET_SCHEME && committed.serialized_host() == std::optional<std::string>(ASSET_HOST))
    return acl::PageOrigin{acl::PageOrigin::Kind::Local, std::nullopt};
  return acl::PageOrigin{acl::PageOrigin::Kind::Remote, committed};
}

bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme() == b.scheme() && a.serialized_host() == b.serialized_host() &&
         a.port_number() == b.port_number();
}

std::string answer_text(bool ok, const Json& value) {
  // A string value, never script source: UTF-8 stays as it is.
  return (ok ? "1" : "0") + value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string event_script(std::string_view event, const Json& payload,
                         const std::vector<std::uint64_t>& handler_ids) {
  Json delivery = {{"event", std::string(event)}, {"ids", handler_ids}, {"payload", payload}};
  return "window.__DESK__.__deliver(" + json_text(delivery) + ");";
}

}  // namespace desk::gtk
