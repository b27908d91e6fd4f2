#include "shared_signin/url.hpp"

#include "platform/text.hpp"
#include "shared_signin/net.hpp"

namespace shared_signin {

std::string percent_encode_component(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const bool unreserved = platform::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    }
  }
  return out;
}

std::string session_handoff_url(std::string_view ticket, std::string_view next_path) {
  std::string url(API_BASE);
  url += "/api/sso/session?ticket=";
  url += percent_encode_component(ticket);
  url += "&next=";
  url += percent_encode_component(next_path);
  return url;
}

std::string sanitize_next_path(std::string_view text) {
  // 1. Without the white space around it.
  std::string_view rest = platform::trim_white_space(text);
  // 2. Everything up to the first scheme separator goes.
  if (auto sep = rest.find("://"); sep != std::string_view::npos) rest.remove_prefix(sep + 3);
  // 3. From the first slash, question mark or number sign on.
  // The slash goes in as a character: g++ 12 at -O3 takes an assignment of
  // the literal "/" here for an overlapping copy (-Wrestrict).
  std::string result;
  const auto at = rest.find_first_of("/?#");
  if (at == std::string_view::npos || rest[at] != '/') result.push_back('/');
  if (at != std::string_view::npos) result += rest.substr(at);
  // 4. Never two slashes in front: that would name another host.
  std::size_t drop = 0;
  while (result.size() - drop > 1 && result[drop] == '/' && result[drop + 1] == '/') ++drop;
  result.erase(0, drop);
  // 5.
  if (result.empty()) result.push_back('/');
  return result;
}

}  // namespace shared_signin
