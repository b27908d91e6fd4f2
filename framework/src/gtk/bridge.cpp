#include "gtk/bridge.hpp"

#include <array>
#include <cmath>
#include <fstream>

#include "gtk/gobject.hpp"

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
  // Built up piece by piece: g++ 12 at -O3 takes "\"" + ... for an
  // overlapping copy (-Wrestrict).
  std::string literal(1, '"');
  literal += key;
  literal += '"';
  for (auto at = script.find(KEY_PLACEHOLDER); at != std::string::npos;
       at = script.find(KEY_PLACEHOLDER, at + literal.size()))
    script.replace(at, KEY_PLACEHOLDER.size(), literal);
  return script;
}

bool key_matches(std::string_view candidate, std::string_view key) {
  if (key.size() != KEY_LENGTH || candidate.size() != KEY_LENGTH) return false;
  unsigned difference = 0;
  for (std::size_t i = 0; i < KEY_LENGTH; ++i)
    difference |= static_cast<unsigned char>(candidate[i]) ^ static_cast<unsigned char>(key[i]);
  return difference == 0;
}

namespace {

// A property or element of a script value, held for as long as it is read.
GRef<JSCValue> member(JSCValue* object, const char* name) {
  return GRef<JSCValue>::adopt(jsc_value_object_get_property(object, name));
}
GRef<JSCValue> element(JSCValue* array, unsigned index) {
  return GRef<JSCValue>::adopt(jsc_value_object_get_property_at_index(array, index));
}

std::optional<std::uint32_t> length_of(JSCValue* array) {
  const auto length = member(array, "length");
  if (!length || !jsc_value_is_number(length.get())) return std::nullopt;
  const double count = jsc_value_to_double(length.get());
  if (!(count >= 0 && count <= 4294967295.0)) return std::nullopt;
  return static_cast<std::uint32_t>(count);
}

// UTF-16 code units of well-formed UTF-8: one per scalar value, two for
// those beyond the Basic Multilingual Plane (four-byte sequences).
std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// A script text as UTF-8 with its full length: a U+0000 inside stays part of
// it. A text holding a lone surrogate has no UTF-8 form and gives nothing, so
// the call is refused as invalid, as JSON text with such an escape is (the
// engine's conversion stops at the surrogate, which the count of UTF-16 units
// shows).
std::optional<std::string> text_of(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return std::nullopt;
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", data ? size : 0);
  g_bytes_unref(bytes);
  const auto length = length_of(value);
  if (!length || utf16_units(text) != *length) return std::nullopt;
  return text;
}

Json number_of(double number) {
  if (!std::isfinite(number)) return nullptr;
  // What JSON text written by the page would have given: integers where
  // there is no fraction.
  if (number == std::floor(number)) {
    if (number >= 0 && number < 18446744073709551616.0) return static_cast<std::uint64_t>(number);
    if (number < 0 && number >= -9223372036854775808.0) return static_cast<std::int64_t>(number);
  }
  return number;
}

}  // namespace

std::optional<Json> plain_value_of(JSCValue* value) {
  if (jsc_value_is_null(value)) return Json(nullptr);
  if (jsc_value_is_boolean(value)) return Json(jsc_value_to_boolean(value) != FALSE);
  if (jsc_value_is_number(value)) return number_of(jsc_value_to_double(value));
  if (jsc_value_is_string(value)) return text_of(value);
  return std::nullopt;
}

std::optional<Json> arguments_of(JSCValue* value) {
  if (!value) return std::nullopt;
  // JSON text: JSON's own rules, members in the order written.
  if (jsc_value_is_string(value)) {
    const auto text = text_of(value);
    if (!text) return std::nullopt;
    Json parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }
  // A flat object as names and plain values in turn.
  if (!jsc_value_is_array(value)) return std::nullopt;
  const auto count = length_of(value);
  if (!count || *count % 2 != 0) return std::nullopt;
  Json object = Json::object();
  for (std::uint32_t i = 0; i < *count; i += 2) {
    auto name = text_of(element(value, i).get());
    const auto item = element(value, i + 1);
    auto plain = item ? plain_value_of(item.get()) : std::nullopt;
    if (!name || !plain) return std::nullopt;
    object[*name] = std::move(*plain);
  }
  return object;
}

std::expected<PageCall, CallRejection> read_page_call(JSCValue* message, std::string_view key) {
  // The key first, before anything else of the message is decoded.
  if (!message || !jsc_value_is_array(message)) return std::unexpected(CallRejection::Dropped);
  const auto candidate = text_of(element(message, 0).get());
  if (!candidate || !key_matches(*candidate, key)) return std::unexpected(CallRejection::Dropped);

  if (length_of(message) != 4u) return std::unexpected(CallRejection::Malformed);
  auto href = text_of(element(message, 1).get());
  auto command = text_of(element(message, 2).get());
  auto payload = arguments_of(element(message, 3).get());
  if (!href || !command || !payload) return std::unexpected(CallRejection::Malformed);
  return PageCall{std::move(*href), std::move(*command), std::move(*payload)};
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
  // A string value, never script source: UTF-8 stays as it is. Appended to
  // the flag, not added to a literal, which g++ 12 at -O3 misreads (-Wrestrict).
  std::string text(1, ok ? '1' : '0');
  text += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return text;
}

std::string event_script(std::string_view event, const Json& payload,
                         const std::vector<std::uint64_t>& handler_ids) {
  Json delivery = {{"event", std::string(event)}, {"ids", handler_ids}, {"payload", payload}};
  return "window.__DESK__.__deliver(" + json_text(delivery) + ");";
}

}  // namespace desk::gtk
