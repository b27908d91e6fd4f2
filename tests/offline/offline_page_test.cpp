#include "offline_page.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "framework/testing/fake.hpp"

namespace {

using desk::NavigationCompleted;
using desk::testing::FakeNativeWebview;

const std::string ERROR_LINE = "کدِ خطا · error ";

OfflinePage page(std::string title = "Tarnwick Studio",
                 std::string retry = "https://www.halvo.test/app/tarnwick?standalone=1&sv=1.0.0.13") {
  return OfflinePage{std::move(title), std::move(retry)};
}

// The value of a double-quoted script string literal, read as a script
// engine reads the escapes that may stand in it; nullopt when the literal
// could end early or holds a raw line break.
std::optional<std::string> script_string_value(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  literal = literal.substr(1, literal.size() - 2);
  std::string value;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '"' || c == '\n' || c == '\r') return std::nullopt;
    if (c != '\\') {
      value += c;
      continue;
    }
    if (++i == literal.size()) return std::nullopt;
    switch (literal[i]) {
      case '\\': value += '\\'; break;
      case '"': value += '"'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 'u': {
        if (i + 4 >= literal.size()) return std::nullopt;
        const auto code = static_cast<char32_t>(std::stoul(std::string(literal.substr(i + 1, 4)), nullptr, 16));
        i += 4;
        if (code < 0x80) {
          value += static_cast<char>(code);
        } else if (code < 0x800) {
          value += static_cast<char>(0xC0 | (code >> 6));
          value += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          value += static_cast<char>(0xE0 | (code >> 12));
          value += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          value += static_cast<char>(0x80 | (code & 0x3F));
        }
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return value;
}

TEST(OfflinePage, InstallTurnsTheBuiltInPageOffAndRegistersOnce) {
  FakeNativeWebview webview;
  install_offline_page(webview, page());
  EXPECT_EQ(webview.builtin_error_page_enabled, false);
  EXPECT_EQ(webview.handler_count(), 1u);
  EXPECT_TRUE(webview.shown_html.empty());
}

TEST(OfflinePage, WhichNavigationsShowIt) {
  struct Case {
    const char* name;
    NavigationCompleted args;
    std::optional<std::string> status;  // nullopt: nothing shown
  };
  const Case cases[] = {
      {"success", {true, 13}, std::nullopt},
      {"cancelled by a newer navigation", {false, 14}, std::nullopt},
      {"host not resolved", {false, 13}, "13"},
      {"cannot connect", {false, 12}, "12"},
      {"timeout", {false, 7}, "7"},
      {"unknown", {false, 0}, "0"},
      {"status cannot be read", {false, std::nullopt}, "0"},
      {"success cannot be read", {std::nullopt, 12}, "12"},
      {"nothing can be read", {std::nullopt, std::nullopt}, "0"},
      {"a negative status", {false, std::numeric_limits<std::int32_t>::min()}, "-2147483648"},
      {"cancelled but unread success", {std::nullopt, 14}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNativeWebview webview;
    install_offline_page(webview, page());
    webview.complete_navigation(c.args);
    if (!c.status) {
      EXPECT_TRUE(webview.shown_html.empty());
      continue;
    }
    ASSERT_EQ(webview.shown_html.size(), 1u);
    EXPECT_NE(webview.shown_html[0].find("<small>" + ERROR_LINE + *c.status + "</small>"), std::string::npos);
  }
}

TEST(OfflinePage, EachFailureMakesAFreshPage) {
  FakeNativeWebview webview;
  install_offline_page(webview, page());
  webview.complete_navigation({false, 13});
  webview.complete_navigation({false, 14});
  webview.complete_navigation({true, 0});
  webview.complete_navigation({false, 12});
  ASSERT_EQ(webview.shown_html.size(), 2u);
  EXPECT_NE(webview.shown_html[0].find("error 13<"), std::string::npos);
  EXPECT_NE(webview.shown_html[1].find("error 12<"), std::string::npos);
}

TEST(OfflinePage, TheTitleIsEscapedAmpersandFirst) {
  const std::string html = offline_page_html(page("A&B <x> \"q\" 'a' &lt; @ERROR_LINE@"), 7);
  const std::string escaped = "A&amp;B &lt;x&gt; &quot;q&quot; 'a' &amp;lt; @ERROR_LINE@";
  EXPECT_NE(html.find("<title>" + escaped + "</title>"), std::string::npos) << html;
  EXPECT_NE(html.find("<h1>" + escaped + "</h1>"), std::string::npos);
  EXPECT_EQ(escape_html_text("&<>\"'"), "&amp;&lt;&gt;&quot;'");
  EXPECT_EQ(escape_html_text("&amp;"), "&amp;amp;");
}

TEST(OfflinePage, TheRetryAddressIsAStringThatCannotEndEarly) {
  const std::string hostile[] = {
      "https://www.halvo.test/app/tarnwick?standalone=1&sv=1.0.0.13",
      "https://www.halvo.test/?q=\"</script><script>alert(1)</script>",
      "https://www.halvo.test/a\\b\"c'd",
      "https://www.halvo.test/<!--x-->",
      std::string("https://www.halvo.test/\n\r\t") + '\0' + "\x7f",
      "https://www.halvo.test/\xe2\x80\xa8\xe2\x80\xa9/\xd9\x87\xd8\xa7",
  };
  for (const std::string& retry : hostile) {
    SCOPED_TRACE(retry);
    const std::string literal = retry_address_literal(retry);
    EXPECT_EQ(literal.find_first_of("<>&\n\r"), std::string::npos) << literal;
    EXPECT_EQ(script_string_value(literal), retry) << literal;
    // In the page: exactly once, as the value of U.
    const std::string html = offline_page_html(page("T", retry), 12);
    EXPECT_NE(html.find("var U=" + literal + ";\n"), std::string::npos);
    EXPECT_EQ(html.find("</script>"), html.rfind("</script>"));
  }
}

TEST(OfflinePage, TheDocumentInOrder) {
  const std::string html = offline_page_html(page(), 13);
  const std::string in_order[] = {
      "<!doctype html>",
      "<html lang=\"fa\" dir=\"rtl\">",
      "<head>",
      "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">",
      "<title>Tarnwick Studio</title>",
      "<style>",
      "html,body{margin:0;height:100%;background:#0b1220;color:#e6edf6;"
      "font-family:Vazirmatn,\"Segoe UI\",Tahoma,sans-serif}",
      "main{min-height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;"
      "gap:14px;padding:24px;text-align:center}",
      "h1{font-size:22px;margin:0}",
      "p{margin:0;color:#9fb0c8;line-height:1.9;max-width:520px}",
      ".en{direction:ltr;font-size:13px;color:#7f8ea6}",
      "button{margin-top:8px;padding:10px 26px;border-radius:12px;border:0;background:#2f8f5b;color:#fff;"
      "font-size:15px;cursor:pointer}",
      "small{color:#56657d;direction:ltr}",
      "</style>",
      "</head>",
      "<body>",
      "<main>",
      "<div style=\"font-size:44px\">📡</div>",
      "<h1>Tarnwick Studio</h1>",
      "<p>به کارسازِ هالوو دسترسی نیست. پیوندِ اینترنت را بررسی کنید؛ هر ده ثانیه خودمان دوباره میکوشیم.</p>",
      "<p class=\"en\">The Halvo server cannot be reached. Check the internet connection — we retry every 10 "
      "seconds.</p>",
      "<button id=\"r\">دوباره بکوش · Retry</button>",
      "<small>" + ERROR_LINE + "13</small>",
      "</main>",
      "<script>",
      "var U=\"https://www.halvo.test/app/tarnwick?standalone=1\\u0026sv=1.0.0.13\";",
      "function go(){location.replace(U)}",
      "document.getElementById(\"r\").onclick=go;",
      "setInterval(go,10000);",
      "</script>",
      "</body>",
      "</html>",
  };
  std::size_t at = 0;
  for (const std::string& piece : in_order) {
    SCOPED_TRACE(piece);
    const std::size_t found = html.find(piece, at);
    ASSERT_NE(found, std::string::npos) << html;
    at = found + piece.size();
  }
}

}  // namespace
