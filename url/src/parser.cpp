// The basic URL parser, run without a state override: one pass over the
// input, state by state, in the order the URL Standard gives its steps.
#include <cstddef>
#include <string>
#include <string_view>

#include "host.hpp"
#include "percent_encode.hpp"
#include "schemes.hpp"
#include "text.hpp"
#include "url/url.hpp"

namespace url {

using detail::append_encoded;
using detail::EncodeSet;

namespace {

constexpr int END = -1;

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && detail::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (detail::ascii_lower(a[i]) != b[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// Bytes that are not UTF-8 become U+FFFD first, as the input is a string of
// code points: a tab between two stray bytes must not join them into one
// character. Then leading and trailing C0 controls and spaces go, and tabs
// and newlines anywhere. From here on the input is valid UTF-8, and every
// state reads it byte by byte, since all that a state tells apart is ASCII.
std::optional<std::string> prepare_input(std::string_view raw) {
  auto decoded = detail::to_valid_utf8(raw);
  if (!decoded) return std::nullopt;
  std::string_view text = *decoded;
  while (!text.empty() && is_c0_control_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_control_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::optional<Url> run();

 private:
  [[nodiscard]] int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : END;
  }
  [[nodiscard]] std::string_view from_pointer() const {
    std::size_t here = static_cast<std::size_t>(pointer_);
    return here < input_.size() ? std::string_view(input_).substr(here) : std::string_view();
  }
  [[nodiscard]] bool special() const { return special_; }
  [[nodiscard]] bool special_backslash(int c) const { return special_ && c == '\\'; }

  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = detail::is_special_scheme(url_.scheme_);
  }

  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty()) path.pop_back();
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  // One run of the state machine for the code point at the pointer; false
  // when the input fails to parse.
  bool step(int c);

  bool scheme_start_state(int c);
  bool scheme_state(int c);
  bool no_scheme_state(int c);
  bool authority_state(int c);
  bool host_state(int c);
  bool port_state(int c);
  bool file_state(int c);
  bool file_slash_state(int c);
  bool file_host_state(int c);
  bool path_state(int c);

  std::string input_;
  const Url* base_;
  Url url_;
  bool special_ = false;
  State state_ = State::scheme_start;
  std::ptrdiff_t pointer_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

std::optional<Url> Parser::run() {
  for (;;) {
    if (!step(at(pointer_))) return std::nullopt;
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    ++pointer_;
  }
  return std::move(url_);
}

bool Parser::step(int c) {
  switch (state_) {
    case State::scheme_start:
      return scheme_start_state(c);
    case State::scheme:
      return scheme_state(c);
    case State::no_scheme:
      return no_scheme_state(c);

    case State::special_relative_or_authority:
      if (c == '/' && at(pointer_ + 1) == '/') {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        state_ = State::relative;
        --pointer_;
      }
      return true;

    case State::path_or_authority:
      if (c == '/') {
        state_ = State::authority;
      } else {
        state_ = State::path;
        --pointer_;
      }
      return true;

    case State::relative:
      set_scheme(base_->scheme_);
      if (c == '/' || special_backslash(c)) {
        state_ = State::relative_slash;
        return true;
      }
      copy_authority_from_base();
      url_.path_ = base_->path_;
      url_.query_ = base_->query_;
      if (c == '?') {
        url_.query_ = "";
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment_ = "";
        state_ = State::fragment;
      } else if (c != END) {
        url_.query_.reset();
        shorten_path();
        state_ = State::path;
        --pointer_;
      }
      return true;

    case State::relative_slash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::special_authority_ignore_slashes;
      } else if (c == '/') {
        state_ = State::authority;
      } else {
        copy_authority_from_base();
        state_ = State::path;
        --pointer_;
      }
      return true;

    case State::special_authority_slashes:
      state_ = State::special_authority_ignore_slashes;
      if (c == '/' && at(pointer_ + 1) == '/') {
        ++pointer_;
      } else {
        --pointer_;
      }
      return true;

    case State::special_authority_ignore_slashes:
      if (c != '/' && c != '\\') {
        state_ = State::authority;
        --pointer_;
      }
      return true;

    case State::authority:
      return authority_state(c);
    case State::host:
      return host_state(c);
    case State::port:
      return port_state(c);
    case State::file:
      return file_state(c);
    case State::file_slash:
      return file_slash_state(c);
    case State::file_host:
      return file_host_state(c);

    case State::path_start:
      if (special()) {
        state_ = State::path;
        if (c != '/' && c != '\\') --pointer_;
      } else if (c == '?') {
        url_.query_ = "";
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment_ = "";
        state_ = State::fragment;
      } else if (c != END) {
        state_ = State::path;
        if (c != '/') --pointer_;
      }
      return true;

    case State::path:
      return path_state(c);

    case State::opaque_path:
      if (c == '?') {
        url_.query_ = "";
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment_ = "";
        state_ = State::fragment;
      } else if (c == ' ') {
        // A space just before the query or fragment is encoded, so that the
        // path keeps it when those are taken off again.
        int next = at(pointer_ + 1);
        url_.path_[0] += (next == '?' || next == '#') ? "%20" : " ";
      } else if (c != END) {
        append_encoded(url_.path_[0], static_cast<unsigned char>(c), EncodeSet::c0_control);
      }
      return true;

    case State::query:
      if (c == '#') {
        url_.fragment_ = "";
        state_ = State::fragment;
      } else if (c != END) {
        append_encoded(*url_.query_, static_cast<unsigned char>(c),
                       special() ? EncodeSet::special_query : EncodeSet::query);
      }
      return true;

    case State::fragment:
      if (c != END) append_encoded(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::fragment);
      return true;
  }
  return false;
}

bool Parser::scheme_start_state(int c) {
  if (detail::is_ascii_alpha(c)) {
    buffer_ += detail::ascii_lower(static_cast<char>(c));
    state_ = State::scheme;
  } else {
    state_ = State::no_scheme;
    --pointer_;
  }
  return true;
}

bool Parser::scheme_state(int c) {
  if (detail::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
    buffer_ += detail::ascii_lower(static_cast<char>(c));
    return true;
  }
  if (c != ':') {
    // Not a scheme after all: read the input again as a relative reference.
    buffer_.clear();
    state_ = State::no_scheme;
    pointer_ = -1;
    return true;
  }
  set_scheme(std::move(buffer_));
  buffer_.clear();
  if (url_.scheme_ == "file") {
    state_ = State::file;
  } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
    state_ = State::special_relative_or_authority;
  } else if (special()) {
    state_ = State::special_authority_slashes;
  } else if (at(pointer_ + 1) == '/') {
    state_ = State::path_or_authority;
    ++pointer_;
  } else {
    url_.opaque_path_ = true;
    url_.path_.assign(1, std::string());
    state_ = State::opaque_path;
  }
  return true;
}

bool Parser::no_scheme_state(int c) {
  if (!base_ || (base_->opaque_path_ && c != '#')) return false;
  if (base_->opaque_path_) {
    set_scheme(base_->scheme_);
    url_.opaque_path_ = true;
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    url_.fragment_ = "";
    state_ = State::fragment;
  } else if (base_->scheme_ != "file") {
    state_ = State::relative;
    --pointer_;
  } else {
    state_ = State::file;
    --pointer_;
  }
  return true;
}

bool Parser::authority_state(int c) {
  if (c == '@') {
    std::string& first = password_token_seen_ ? url_.password_ : url_.username_;
    if (at_sign_seen_) first += "%40";
    at_sign_seen_ = true;
    for (char b : buffer_) {
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      append_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                     static_cast<unsigned char>(b), EncodeSet::userinfo);
    }
    buffer_.clear();
    return true;
  }
  if (c == END || c == '/' || c == '?' || c == '#' || special_backslash(c)) {
    if (at_sign_seen_ && buffer_.empty()) return false;
    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::host;
    return true;
  }
  buffer_ += static_cast<char>(c);
  return true;
}

bool Parser::host_state(int c) {
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return false;
    auto host = detail::parse_host(buffer_, !special());
    if (!host) return false;
    url_.host_ = std::move(*host);
    buffer_.clear();
    state_ = State::port;
    return true;
  }
  if (c == END || c == '/' || c == '?' || c == '#' || special_backslash(c)) {
    --pointer_;
    if (special() && buffer_.empty()) return false;
    auto host = detail::parse_host(buffer_, !special());
    if (!host) return false;
    url_.host_ = std::move(*host);
    buffer_.clear();
    state_ = State::path_start;
    return true;
  }
  if (c == '[') inside_brackets_ = true;
  if (c == ']') inside_brackets_ = false;
  buffer_ += static_cast<char>(c);
  return true;
}

bool Parser::port_state(int c) {
  if (detail::is_ascii_digit(c)) {
    buffer_ += static_cast<char>(c);
    return true;
  }
  if (c == END || c == '/' || c == '?' || c == '#' || special_backslash(c)) {
    if (!buffer_.empty()) {
      std::uint32_t port = 0;
      for (char d : buffer_) {
        port = port * 10 + static_cast<std::uint32_t>(d - '0');
        if (port > 0xFFFF) return false;
      }
      if (detail::default_port(url_.scheme_) == static_cast<int>(port)) {
        url_.port_.reset();
      } else {
        url_.port_ = static_cast<std::uint16_t>(port);
      }
      buffer_.clear();
    }
    state_ = State::path_start;
    --pointer_;
    return true;
  }
  return false;
}

bool Parser::file_state(int c) {
  set_scheme("file");
  url_.host_ = "";
  if (c == '/' || c == '\\') {
    state_ = State::file_slash;
    return true;
  }
  if (base_ && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (c == '?') {
      url_.query_ = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment_ = "";
      state_ = State::fragment;
    } else if (c != END) {
      url_.query_.reset();
      if (!starts_with_windows_drive_letter(from_pointer())) {
        shorten_path();
      } else {
        url_.path_.clear();
      }
      state_ = State::path;
      --pointer_;
    }
    return true;
  }
  state_ = State::path;
  --pointer_;
  return true;
}

bool Parser::file_slash_state(int c) {
  if (c == '/' || c == '\\') {
    state_ = State::file_host;
    return true;
  }
  if (base_ && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
        is_normalized_windows_drive_letter(base_->path_[0])) {
      url_.path_.push_back(base_->path_[0]);
    }
  }
  state_ = State::path;
  --pointer_;
  return true;
}

bool Parser::file_host_state(int c) {
  if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/" names a drive, not a host: the buffer becomes the
      // path's first segment.
      state_ = State::path;
    } else if (buffer_.empty()) {
      url_.host_ = "";
      state_ = State::path_start;
    } else {
      auto host = detail::parse_host(buffer_, !special());
      if (!host) return false;
      if (*host == "localhost") host->clear();
      url_.host_ = std::move(*host);
      buffer_.clear();
      state_ = State::path_start;
    }
    return true;
  }
  buffer_ += static_cast<char>(c);
  return true;
}

bool Parser::path_state(int c) {
  const bool slash = c == '/' || special_backslash(c);
  if (c != END && !slash && c != '?' && c != '#') {
    append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
    return true;
  }
  auto& path = url_.path_;
  if (is_double_dot_segment(buffer_)) {
    shorten_path();
    if (!slash) path.emplace_back();
  } else if (is_single_dot_segment(buffer_)) {
    if (!slash) path.emplace_back();
  } else {
    if (url_.scheme_ == "file" && path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
    path.push_back(std::move(buffer_));
  }
  buffer_.clear();
  if (c == '?') {
    url_.query_ = "";
    state_ = State::query;
  } else if (c == '#') {
    url_.fragment_ = "";
    state_ = State::fragment;
  }
  return true;
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  try {
    auto prepared = prepare_input(input);
    if (!prepared) return std::nullopt;
    Parser parser(std::move(*prepared), base);
    return parser.run();
  } catch (...) {
    // Only running out of memory throws here; it is a failure to parse.
    return std::nullopt;
  }
}

}  // namespace url
