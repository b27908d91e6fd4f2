// A URL parser after the WHATWG URL Standard (the basic URL parser, without
// a state override), with the serialisations that the standard's URL API
// gives. It knows nothing of the program that uses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace url {

class Url {
 public:
  // The URL API's getters, exactly as the standard serialises them.
  [[nodiscard]] std::string href() const;
  [[nodiscard]] std::string protocol() const;  // scheme + ":"
  [[nodiscard]] const std::string& username() const { return username_; }
  [[nodiscard]] const std::string& password() const { return password_; }
  [[nodiscard]] std::string host() const;      // host[:port], "" when absent
  [[nodiscard]] std::string hostname() const;  // host, "" when absent
  [[nodiscard]] std::string port() const;      // "" when absent or default
  [[nodiscard]] std::string pathname() const;
  [[nodiscard]] std::string search() const;    // "?query" or ""
  [[nodiscard]] std::string hash() const;      // "#fragment" or ""
  [[nodiscard]] std::string origin() const;    // tuple origin, or "null"

  // The record itself.
  [[nodiscard]] const std::string& scheme() const { return scheme_; }  // lower case
  [[nodiscard]] bool has_host() const { return host_.has_value(); }
  // The serialised host (domains in ASCII, IPv6 in brackets); nullopt when
  // the URL has no host. An empty host is "" and present.
  [[nodiscard]] const std::optional<std::string>& serialized_host() const { return host_; }
  [[nodiscard]] std::optional<std::uint16_t> port_number() const { return port_; }
  [[nodiscard]] bool has_opaque_path() const { return opaque_path_; }
  [[nodiscard]] const std::optional<std::string>& query() const { return query_; }
  [[nodiscard]] const std::optional<std::string>& fragment() const { return fragment_; }
  [[nodiscard]] bool is_special() const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class Parser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // one element holding the opaque path when opaque_path_
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input` against an optional base. Any byte string parses or fails:
// nothing throws, and the time is linear in the input's length.
[[nodiscard]] std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// The hosts are equal as the parser serialises them: byte comparison of the
// serialised hosts; two absent hosts are equal, one absent and one present
// are not.
[[nodiscard]] bool hosts_equal(const Url& a, const Url& b);

}  // namespace url
