#include "host.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <array>
#include <cstdint>
#include <vector>

#include "percent_encode.hpp"
#include "text.hpp"

namespace url::detail {
namespace {

// ---------------------------------------------------------------- code points

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---------------------------------------------------------------------- IPv4

constexpr std::uint64_t TOO_BIG = std::uint64_t{1} << 33;  // beyond every IPv4 part

// The IPv4 number parser; values past 2^32 saturate, since they fail anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > TOO_BIG) value = TOO_BIG;
  }
  return value;
}

// Strict split on "."; the pieces view into `input`.
std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view input) {
  // Only the last one or two pieces matter; no need to split all of it.
  std::string_view rest = input;
  if (!rest.empty() && rest.back() == '.') {
    if (rest.size() == 1) return false;
    rest.remove_suffix(1);
  }
  std::size_t dot = rest.rfind('.');
  std::string_view last = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// ---------------------------------------------------------------------- IPv6

using Ipv6 = std::array<std::uint16_t, 8>;

int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && hex_digit_value(at(pointer)) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(hex_digit_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (is_ascii_digit(at(pointer))) {
          unsigned number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == -1) return std::nullopt;
    } else if (at(pointer) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned nibble = (address[i] >> shift) & 0xF;
      if (nibble != 0 || started || shift == 0) {
        out += HEX[nibble];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---------------------------------------------------------------- opaque host

std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::string out;
  append_encoded(out, input, EncodeSet::c0_control);
  return out;
}

// ------------------------------------------------------------------ UTS #46

// Errors that the URL parser's options turn off: CheckHyphens and
// VerifyDnsLength are false, and ICU reports these regardless.
constexpr std::uint32_t IGNORED_IDNA_ERRORS =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Decoding Punycode takes time quadratic in the label's length; a label this
// long is far past anything a resolver accepts, so it fails instead.
constexpr std::size_t MAX_ACE_LABEL = 1024;

class Idna {
 public:
  Idna() {
    UErrorCode status = U_ZERO_ERROR;
    idna_ = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                            &status);
    if (U_FAILURE(status)) idna_ = nullptr;
    status = U_ZERO_ERROR;
    mapping_ = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
    if (U_FAILURE(status)) mapping_ = nullptr;
  }
  ~Idna() {
    if (idna_) uidna_close(idna_);
  }
  Idna(const Idna&) = delete;
  Idna& operator=(const Idna&) = delete;

  [[nodiscard]] bool ready() const { return idna_ && mapping_; }

  // The UTS #46 mapping and normalisation step, which is also where ICU
  // finds the label separators.
  [[nodiscard]] std::optional<std::u16string> map(std::u16string_view text) const {
    return call([&](UChar* dest, int32_t capacity, UErrorCode* status) {
      return unorm2_normalize(mapping_, text.data(), static_cast<int32_t>(text.size()), dest,
                              capacity, status);
    }, text.size());
  }

  // ToASCII of one label; nullopt on any error the URL parser does not ignore.
  [[nodiscard]] std::optional<std::u16string> label_to_ascii(std::u16string_view label) const {
    std::uint32_t errors = 0;
    auto out = call([&](UChar* dest, int32_t capacity, UErrorCode* status) {
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      int32_t n = uidna_labelToASCII(idna_, label.data(), static_cast<int32_t>(label.size()), dest,
                                     capacity, &info, status);
      errors = info.errors;
      return n;
    }, label.size() + 8);
    if (!out || (errors & ~IGNORED_IDNA_ERRORS) != 0) return std::nullopt;
    return out;
  }

  [[nodiscard]] std::optional<std::u16string> label_to_unicode(std::u16string_view label) const {
    return call([&](UChar* dest, int32_t capacity, UErrorCode* status) {
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      return uidna_labelToUnicode(idna_, label.data(), static_cast<int32_t>(label.size()), dest,
                                  capacity, &info, status);
    }, label.size());
  }

 private:
  // Runs an ICU call that writes into a buffer, growing it once when ICU
  // asks for more room.
  template <class F>
  static std::optional<std::u16string> call(F&& f, std::size_t guess) {
    std::u16string out(guess + 16, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = f(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, u'\0');
      status = U_ZERO_ERROR;
      n = f(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &status);
    }
    if (U_FAILURE(status) || n < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

  UIDNA* idna_ = nullptr;
  const UNormalizer2* mapping_ = nullptr;
};

const Idna& idna() {
  static const Idna instance;
  return instance;
}

bool starts_with_ace_prefix(std::u16string_view label) {
  return label.size() >= 4 && label[0] == u'x' && label[1] == u'n' && label[2] == u'-' &&
         label[3] == u'-';
}

struct LabelDirection {
  bool rtl = false;          // holds a character of class R, AL or AN
  bool ltr_rule_ok = true;   // meets the bidi rule for labels that are not RTL
};

// The bidi rule, for labels without right-to-left characters: an L first,
// only L, EN, ES, CS, ET, ON, BN and NSM, and an L or EN last before any
// trailing NSM.
LabelDirection label_direction(std::u16string_view label) {
  LabelDirection d;
  if (label.empty()) return d;
  std::vector<UCharDirection> dirs;
  for (std::size_t i = 0; i < label.size();) {
    UChar32 c;
    U16_NEXT(label.data(), i, label.size(), c);
    UCharDirection dir = u_charDirection(c);
    if (dir == U_RIGHT_TO_LEFT || dir == U_RIGHT_TO_LEFT_ARABIC || dir == U_ARABIC_NUMBER)
      d.rtl = true;
    dirs.push_back(dir);
  }
  if (d.rtl) return d;
  if (dirs.front() != U_LEFT_TO_RIGHT) d.ltr_rule_ok = false;
  for (UCharDirection dir : dirs) {
    switch (dir) {
      case U_LEFT_TO_RIGHT: case U_EUROPEAN_NUMBER: case U_EUROPEAN_NUMBER_SEPARATOR:
      case U_COMMON_NUMBER_SEPARATOR: case U_EUROPEAN_NUMBER_TERMINATOR: case U_OTHER_NEUTRAL:
      case U_BOUNDARY_NEUTRAL: case U_DIR_NON_SPACING_MARK:
        break;
      default:
        d.ltr_rule_ok = false;
    }
  }
  std::size_t last = dirs.size();
  while (last > 1 && dirs[last - 1] == U_DIR_NON_SPACING_MARK) --last;
  if (dirs[last - 1] != U_LEFT_TO_RIGHT && dirs[last - 1] != U_EUROPEAN_NUMBER) d.ltr_rule_ok = false;
  return d;
}

// ToASCII label by label rather than on the whole name: ICU splices each
// converted label back into the name, which costs time quadratic in the
// number of labels. The one rule that spans labels, the bidi rule for a
// name with right-to-left labels, is checked here across them.
std::optional<std::string> icu_domain_to_ascii(std::string_view domain) {
  const Idna& icu = idna();
  if (!icu.ready()) return std::nullopt;
  auto wide = to_utf16(domain);
  if (!wide) return std::nullopt;
  auto mapped = icu.map(*wide);
  if (!mapped) return std::nullopt;

  std::u16string ascii;
  bool any_rtl = false;
  bool any_ltr_failure = false;
  std::u16string_view rest = *mapped;
  for (bool first = true;; first = false) {
    std::size_t dot = rest.find(u'.');
    std::u16string_view label = rest.substr(0, dot);
    if (!first) ascii += u'.';
    if (!label.empty()) {
      if (starts_with_ace_prefix(label) && label.size() > MAX_ACE_LABEL) return std::nullopt;
      auto out = icu.label_to_ascii(label);
      if (!out) return std::nullopt;
      ascii += *out;
      std::optional<std::u16string> unicode;
      if (starts_with_ace_prefix(label)) {
        // A label that decodes to another "xn--" label would not read back
        // the same; ICU of this age lets it through as a hyphen error only.
        unicode = icu.label_to_unicode(label);
        if (!unicode || starts_with_ace_prefix(*unicode)) return std::nullopt;
      }
      LabelDirection d = label_direction(unicode ? *unicode : label);
      any_rtl = any_rtl || d.rtl;
      any_ltr_failure = any_ltr_failure || (!d.rtl && !d.ltr_rule_ok);
    }
    if (dot == std::u16string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (any_rtl && any_ltr_failure) return std::nullopt;

  auto out = to_utf8(ascii);
  if (!out || !is_ascii(*out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::optional<std::string> result;
  // An ASCII domain is taken as it stands, lowercased, even with "xn--"
  // labels that would not decode: that is what browsers have always done.
  if (is_ascii(domain)) {
    result = ascii_lower(domain);
  } else {
    result = icu_domain_to_ascii(domain);
  }
  if (!result || result->empty()) return std::nullopt;
  for (char c : *result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);

  auto domain = to_valid_utf8(percent_decode(input));
  if (!domain) return std::nullopt;
  auto ascii_domain = domain_to_ascii(*domain);
  if (!ascii_domain) return std::nullopt;
  if (ends_in_a_number(*ascii_domain)) {
    auto address = parse_ipv4(*ascii_domain);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii_domain;
}

}  // namespace url::detail
