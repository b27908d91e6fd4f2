// The URL record's serialisations, as the URL API's getters give them.
#include "url/url.hpp"

#include <array>
#include <utility>

#include "schemes.hpp"

namespace url {
namespace detail {
namespace {

struct SpecialScheme {
  std::string_view name;
  int port;
};

constexpr std::array<SpecialScheme, 6> SPECIAL_SCHEMES = {{
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
}};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  for (const auto& s : SPECIAL_SCHEMES) {
    if (s.name == scheme) return true;
  }
  return false;
}

int default_port(std::string_view scheme) {
  for (const auto& s : SPECIAL_SCHEMES) {
    if (s.name == scheme) return s.port;
  }
  return -1;
}

}  // namespace detail

bool Url::is_special() const { return detail::is_special_scheme(scheme_); }

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::hostname() const { return host_.value_or(std::string()); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::host() const {
  if (!host_) return {};
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::pathname() const {
  if (opaque_path_) return path_.empty() ? std::string() : path_[0];
  std::string out;
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  if (!query_ || query_->empty()) return {};
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return "#" + *fragment_;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without this, a path starting with an empty segment would read back
    // as a host.
    out += "/.";
  }
  out += pathname();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries the origin of the URL in its path, when that is
    // an http or https URL.
    auto inner = parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss") {
    return scheme_ + "://" + host();
  }
  return "null";
}

bool hosts_equal(const Url& a, const Url& b) { return a.serialized_host() == b.serialized_host(); }

}  // namespace url
