// The host parser. Hosts are kept in their serialised form: a domain in
// ASCII, an IPv4 address in dotted decimal, an IPv6 address in brackets, an
// opaque host percent-encoded, or the empty host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

// `input` is valid UTF-8. nullopt is failure.
[[nodiscard]] std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// UTS #46 ToASCII with the URL parser's options (not strict), followed by the
// forbidden-domain-code-point check. `domain` is valid UTF-8.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace url::detail
