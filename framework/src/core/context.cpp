// Versions and the embedded assets.
#include "framework/context.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <utility>

#include "platform/text.hpp"

namespace desk {

namespace {

bool is_identifier_char(char c) { return platform::is_ascii_alnum(c) || c == '-'; }

// A numeric part: digits only, no leading zero unless it is "0" alone.
std::optional<std::uint64_t> numeric_part(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, platform::is_ascii_digit)) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers, none empty. Pre-release identifiers that are all
// digits may not carry a leading zero; build identifiers may.
bool valid_identifiers(std::string_view text, bool pre_release) {
  if (text.empty()) return false;
  for (;;) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return false;
    if (pre_release && std::ranges::all_of(part, platform::is_ascii_digit) && part.size() > 1 && part.front() == '0')
      return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  const auto bad = [text] { return fail("invalid version \"" + std::string(text) + "\""); };
  std::string_view rest = text;
  std::string_view build;
  std::string_view pre;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    if (!valid_identifiers(build, false)) return bad();
    rest = rest.substr(0, plus);
  }
  if (const auto minus = rest.find('-'); minus != std::string_view::npos) {
    pre = rest.substr(minus + 1);
    if (!valid_identifiers(pre, true)) return bad();
    rest = rest.substr(0, minus);
  }
  std::array<std::uint64_t, 3> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return bad();
    const auto value = numeric_part(rest.substr(0, dot));
    if (!value) return bad();
    numbers[i] = *value;
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  SemVer version;
  version.major = numbers[0];
  version.minor = numbers[1];
  version.patch = numbers[2];
  version.pre_release = std::string(pre);
  version.build_metadata = std::string(build);
  return version;
}

std::string SemVer::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build_metadata.empty()) text += "+" + build_metadata;
  return text;
}

// ---- Assets ---------------------------------------------------------------

namespace {

Result<std::string> brotli_decode(std::string_view stream) {
  const std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return fail("out of memory for the Brotli decoder");
  std::string out;
  std::array<std::uint8_t, 16384> buffer{};
  std::size_t available_in = stream.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  for (;;) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return fail("trailing bytes after the Brotli stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return fail("truncated Brotli stream");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return fail(std::string("corrupt Brotli stream: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

std::string mime_type_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = platform::to_ascii_lower(name.substr(dot + 1));
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {"html", "text/html"},          {"htm", "text/html"},
      {"js", "text/javascript"},      {"mjs", "text/javascript"},
      {"css", "text/css"},            {"json", "application/json"},
      {"map", "application/json"},    {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain"},          {"xml", "application/xml"},
      {"svg", "image/svg+xml"},       {"png", "image/png"},
      {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},           {"webp", "image/webp"},
      {"avif", "image/avif"},         {"ico", "image/x-icon"},
      {"woff", "font/woff"},          {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},            {"otf", "font/otf"},
      {"wasm", "application/wasm"},   {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},           {"wav", "audio/wav"},
      {"mp4", "video/mp4"},           {"webm", "video/webm"},
      {"pdf", "application/pdf"},
  };
  for (const auto& [ext, type] : TYPES) {
    if (extension == ext) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace

Result<ServedAsset> serve_asset(const Assets& assets, std::string_view path) {
  // The table's keys start with "/"; a request may come with or without it.
  std::string base = "/";
  base += path.substr(path.find_first_not_of('/') == std::string_view::npos ? path.size()
                                                                           : path.find_first_not_of('/'));
  const std::string directory_index = base.ends_with('/') ? base + "index.html" : base + "/index.html";
  const std::array<std::string, 4> candidates = {base, base + ".html", directory_index, "/index.html"};
  for (const std::string& candidate : candidates) {
    const auto found = assets.files.find(candidate);
    if (found == assets.files.end()) continue;
    auto bytes = brotli_decode(found->second);
    if (!bytes) return fail("asset " + candidate + ": " + bytes.error());
    return ServedAsset{candidate, mime_type_of(candidate), std::move(*bytes)};
  }
  return fail("asset not found: " + std::string(path));
}

}  // namespace desk
