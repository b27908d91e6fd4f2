#include "offline_page.hpp"

#include <cstdio>
#include <utility>

// The page in document order: head with the style sheet, the main element
// with the antenna, the title, the Persian and the English line, the button
// and the error line, then the retry script.
const std::string_view OFFLINE_PAGE_TEMPLATE = R"html(<!doctype html>
<html lang="fa" dir="rtl">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>@TITLE@</title>
<style>
html,body{margin:0;height:100%;background:#0b1220;color:#e6edf6;font-family:Vazirmatn,"Segoe UI",Tahoma,sans-serif}
main{min-height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:14px;padding:24px;text-align:center}
h1{font-size:22px;margin:0}
p{margin:0;color:#9fb0c8;line-height:1.9;max-width:520px}
.en{direction:ltr;font-size:13px;color:#7f8ea6}
button{margin-top:8px;padding:10px 26px;border-radius:12px;border:0;background:#2f8f5b;color:#fff;font-size:15px;cursor:pointer}
small{color:#56657d;direction:ltr}
</style>
</head>
<body>
<main>
<div style="font-size:44px">📡</div>
<h1>@TITLE@</h1>
<p>به کارسازِ هالوو دسترسی نیست. پیوندِ اینترنت را بررسی کنید؛ هر ده ثانیه خودمان دوباره میکوشیم.</p>
<p class="en">The Halvo server cannot be reached. Check the internet connection — we retry every 10 seconds.</p>
<button id="r">دوباره بکوش · Retry</button>
<small>@ERROR_LINE@</small>
</main>
<script>
var U=@RETRY_URL@;
function go(){location.replace(U)}
document.getElementById("r").onclick=go;
setInterval(go,10000);
</script>
</body>
</html>
)html";

namespace {

constexpr std::string_view ERROR_LINE_PREFIX = "کدِ خطا · error ";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Fills the insertion points in one pass over the template, so that nothing
// inserted is ever taken for an insertion point.
std::string fill_template(std::string_view title, std::string_view error_line, std::string_view retry) {
  constexpr std::pair<std::string_view, int> POINTS[] = {{"@TITLE@", 0}, {"@ERROR_LINE@", 1}, {"@RETRY_URL@", 2}};
  const std::string_view values[] = {title, error_line, retry};
  std::string out;
  out.reserve(OFFLINE_PAGE_TEMPLATE.size() + 2 * title.size() + error_line.size() + retry.size());
  std::string_view rest = OFFLINE_PAGE_TEMPLATE;
  while (!rest.empty()) {
    const std::size_t at = rest.find('@');
    if (at == std::string_view::npos) break;
    out.append(rest.substr(0, at));
    rest.remove_prefix(at);
    bool filled = false;
    for (const auto& [point, index] : POINTS) {
      if (rest.starts_with(point)) {
        out.append(values[index]);
        rest.remove_prefix(point.size());
        filled = true;
        break;
      }
    }
    if (!filled) {
      out.push_back('@');
      rest.remove_prefix(1);
    }
  }
  out.append(rest);
  return out;
}

}  // namespace

std::string escape_html_text(std::string_view text) {
  // The ampersand first, so that the entities of the later passes stay as written.
  std::string out(text);
  replace_all(out, "&", "&amp;");
  replace_all(out, "<", "&lt;");
  replace_all(out, ">", "&gt;");
  replace_all(out, "\"", "&quot;");
  return out;
}

std::string retry_address_literal(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      // "<" and ">" would let "</script" or "<!--" stand in the element; "&"
      // keeps the text free of anything an HTML reader might take for markup.
      case '&': out += "\\u0026"; continue;
      case '<': out += "\\u003c"; continue;
      case '>': out += "\\u003e"; continue;
      default: break;
    }
    // The other control characters would not reach the script unchanged.
    if (u < 0x20 || u == 0x7f) {
      char escape[7];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
      continue;
    }
    // U+2028 and U+2029 end a line in older script engines.
    if (u == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  out += '"';
  return out;
}

std::string offline_page_html(const OfflinePage& page, std::int32_t web_error_status) {
  const std::string error_line = std::string(ERROR_LINE_PREFIX) + std::to_string(web_error_status);
  return fill_template(escape_html_text(page.title), escape_html_text(error_line), retry_address_literal(page.retry_url));
}

void on_navigation_completed(const OfflinePage& page, desk::NativeWebview& sender,
                             const desk::NavigationCompleted& args) {
  // A success unread counts as a failure; a status unread is 0.
  if (args.is_success.value_or(false)) return;
  const std::int32_t status = args.web_error_status.value_or(desk::web_error::UNKNOWN);
  // WebKit reports a replaced or stopped navigation as cancelled; that is not
  // an offline condition.
  if (status == desk::web_error::OPERATION_CANCELED) return;
  (void)sender.navigate_to_string(offline_page_html(page, status));
}

void install_offline_page(desk::NativeWebview& webview, OfflinePage page) {
  webview.set_builtin_error_page_enabled(false);
  // Without the handler the window simply has no offline page.
  (void)webview.add_navigation_completed(
      [page = std::move(page)](desk::NativeWebview& sender, const desk::NavigationCompleted& args) {
        on_navigation_completed(page, sender, args);
      });
}
