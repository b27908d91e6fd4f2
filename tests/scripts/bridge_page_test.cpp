// The page script as the program carries it, in real WebKit documents. Pages
// are served as alternate HTML under addresses on the platform's origin, so
// that origins, session storage and navigation are WebKit's own; the
// framework's invoke function is a fake in a prelude that records the calls.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <halvo/build_settings.hpp>

#include "page_scripts.hpp"
#include "script_literal.hpp"
#include "virtual_display.hpp"

namespace {

using Json = nlohmann::json;

const std::string ORIGIN(halvo::build::WEB_ORIGIN);
const std::string START(halvo::build::PANEL_URL);
const std::string LAUNCHER = ORIGIN + "/";

// The globals a window's builder writes, a fake invoke and a fixed clock.
std::string prelude(const std::string& panel_url, bool native_speech, long long now) {
  return "window.__HV_PANEL_URL=" + script_string_literal(panel_url) +
         ";\n"
         "window.__testCalls = [];\n"
         "window.__testMessages = [];\n"
         "window.addEventListener('message', function (e) {\n"
         "  window.__testMessages.push({ data: e.data, origin: e.origin });\n"
         "});\n"
         "window.__DESK__ = { invoke: function (command, args) {\n"
         "  window.__testCalls.push({ command: command, args: args });\n"
         "  return Promise.resolve(command === 'tts_available' ? " +
         (native_speech ? "true" : "false") +
         " : null);\n"
         "} };\n"
         "Date.now = function () { return " +
         std::to_string(now) + "; };\n";
}

class Page {
 public:
  Page() {
    window_ = gtk_offscreen_window_new();
    content_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content_));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  }
  ~Page() {
    gtk_widget_destroy(window_);
    g_object_unref(content_);
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The scripts of every later document: a prelude, then the bridge script.
  void scripts(const std::string& before) {
    webkit_user_content_manager_remove_all_scripts(content_);
    const std::string text = before + std::string(BRIDGE_SCRIPT);
    auto* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }

  // A new document with the HTML at the address.
  void open(const std::string& address, const std::string& html = "<!doctype html><p>page</p>") {
    allowed_ = address;
    loaded_ = false;
    webkit_web_view_load_alternate_html(view_, html.c_str(), address.c_str(), address.c_str());
    spin_until([this] { return loaded_; });
    // Let the document's own tasks (and a navigation it asks for) run.
    spin_for(std::chrono::milliseconds(150));
  }

  Json eval(const std::string& script) {
    struct Pending {
      bool done = false;
      Json value;
      std::string error;
    } pending;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            p->error = error ? error->message : "no value";
            if (error) g_error_free(error);
          } else {
            if (jsc_value_is_undefined(value)) {
              p->value = nullptr;
            } else {
              char* text = jsc_value_to_json(value, 0);
              p->value = text ? Json::parse(text) : Json(nullptr);
              g_free(text);
            }
            g_object_unref(value);
          }
          p->done = true;
        },
        &pending);
    spin_until([&] { return pending.done; });
    EXPECT_EQ(pending.error, "") << script;
    return pending.value;
  }

  // Main-frame navigations the page asked for; the test decides whether to
  // follow them.
  std::vector<std::string> navigations;

  static void spin_for(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(2000);
    }
  }

 private:
  template <class Done>
  static void spin_until(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    ASSERT_TRUE(done()) << "timed out";
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<Page*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri.rfind("about:", 0) == 0) return FALSE;  // frames' own documents
    if (!self->allowed_.empty() && uri == self->allowed_) {
      self->allowed_.clear();
      return FALSE;
    }
    self->navigations.push_back(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Page*>(data)->loaded_ = true;
  }

  GtkWidget* window_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string allowed_;
  bool loaded_ = false;
};

class BridgePage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new shell_test::VirtualDisplay(false);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  static Json commands(Page& page) { return page.eval("window.__testCalls.map(function (c) { return c.command; })"); }
  static Json pongs(Page& page) {
    return page.eval(
        "window.__testMessages.filter(function (m) { return m.data && m.data.type === 'halvo.tts.pong'; })"
        ".map(function (m) { return m.origin; })");
  }

  static shell_test::VirtualDisplay* display_;
};
shell_test::VirtualDisplay* BridgePage::display_ = nullptr;

TEST_F(BridgePage, InstallingTwiceChangesNothing) {
  Page page;
  page.scripts(prelude(START, true, 1'000'000));
  page.open(LAUNCHER);
  ASSERT_EQ(page.navigations, std::vector<std::string>{START});
  EXPECT_EQ(page.eval("[window.__HALVO_DESKTOP_BRIDGE_INSTALLED__, window.__HALVO_DESKTOP__, "
                      "window.__HV_SCOPE_GUARD__, typeof window.__hvScopeTarget]"),
            Json::parse(R"([true, true, true, "function"])"));

  page.eval(std::string(BRIDGE_SCRIPT) + "\n;null");
  page.eval("window.postMessage({ type: 'halvo.tts.ping' }, '*'); null");
  Page::spin_for(std::chrono::milliseconds(200));
  EXPECT_EQ(commands(page), Json::parse(R"(["tts_available"])"));
  EXPECT_EQ(pongs(page), Json::array({ORIGIN})) << "one listener, one pong";
  EXPECT_EQ(page.navigations, std::vector<std::string>{START}) << "no second check";
}

TEST_F(BridgePage, SpeechFromTrustedAndUntrustedOrigins) {
  Page page;
  page.scripts(prelude(START, true, 1'000'000));
  // A sandboxed frame has an opaque origin: untrusted for an https page.
  page.open(START,
            "<!doctype html><iframe sandbox='allow-scripts' srcdoc=\"<script>"
            "parent.postMessage({ type: 'halvo.tts.ping' }, '*');"
            "parent.postMessage({ type: 'halvo.tts.speak', text: 'from the frame' }, '*');"
            "parent.postMessage({ type: 'frame-done' }, '*');"
            "</script>\"></iframe>");
  Page::spin_for(std::chrono::milliseconds(300));
  EXPECT_EQ(page.eval("window.__testMessages.some(function (m) { return m.data.type === 'frame-done' "
                      "&& m.origin === 'null'; })"),
            Json(true));
  EXPECT_EQ(commands(page), Json::array());

  page.eval("window.postMessage({ type: 'halvo.tts.speak', text: '  salam  ', lang: 'fa', rate: 1.5 }, '*'); null");
  Page::spin_for(std::chrono::milliseconds(200));
  EXPECT_EQ(page.eval("window.__testCalls"), Json::parse(R"([
      {"command": "tts_available", "args": {}},
      {"command": "tts_speak", "args": {"text": "salam", "lang": "fa", "rate": 1.5}}])"));
  page.eval("window.postMessage({ type: 'halvo.tts.stop' }, '*'); null");
  Page::spin_for(std::chrono::milliseconds(200));
  EXPECT_EQ(commands(page), Json::parse(R"(["tts_available", "tts_speak", "tts_stop"])"));
  EXPECT_EQ(pongs(page), Json::array());
}

TEST_F(BridgePage, OneProbePerDocumentAndPongOnlyWithNativeSpeech) {
  for (bool native : {true, false}) {
    SCOPED_TRACE(native ? "native speech" : "no native speech");
    Page page;
    page.scripts(prelude(START, native, 1'000'000));
    for (int document = 0; document < 2; ++document) {
      page.open(START);
      page.eval("window.postMessage({ type: 'halvo.tts.ping' }, '*'); null");
      Page::spin_for(std::chrono::milliseconds(150));
      page.eval("window.postMessage({ type: 'halvo.tts.ping' }, '*');"
                "window.postMessage({ type: 'halvo.tts.stop' }, '*'); null");
      Page::spin_for(std::chrono::milliseconds(150));
      EXPECT_EQ(commands(page), native ? Json::parse(R"(["tts_available", "tts_stop"])")
                                       : Json::parse(R"(["tts_available"])"));
      EXPECT_EQ(pongs(page), native ? Json::array({ORIGIN, ORIGIN}) : Json::array());
    }
  }
}

TEST_F(BridgePage, BounceLimiterWithSessionStorage) {
  Page page;
  long long now = 1'700'000'000'000;
  auto bounce = [&] {
    page.navigations.clear();
    page.scripts(prelude(START, false, now));
    page.open(LAUNCHER);
    return page.navigations;
  };
  const std::vector<std::string> went{START};
  EXPECT_EQ(bounce(), went);
  now += 5'000;
  EXPECT_EQ(bounce(), went);
  now += 14'999;
  EXPECT_EQ(bounce(), went);
  EXPECT_EQ(page.eval("JSON.parse(sessionStorage.getItem('halvo.scope.bounce'))"),
            (Json{{"n", 3}, {"t", now}}));
  const long long third = now;
  now += 14'999;
  EXPECT_EQ(bounce(), std::vector<std::string>{}) << "the fourth within 15 s";
  now = third + 15'000;
  EXPECT_EQ(bounce(), went) << "a new chain";
  EXPECT_EQ(page.eval("sessionStorage.getItem('halvo.scope.bounce')"),
            Json("{\"n\":1,\"t\":" + std::to_string(now) + "}"));
}

TEST_F(BridgePage, AddressCarriesTheCountWhenSessionStorageFails) {
  Page page;
  page.scripts(prelude(START, false, 1'000'000) +
               "Storage.prototype.getItem = function () { throw new Error('storage is off'); };\n");
  page.open(LAUNCHER);
  EXPECT_EQ(page.navigations, std::vector<std::string>{START + "&hvb=1"});
  page.navigations.clear();
  page.open(LAUNCHER + "?hvb=1");
  EXPECT_EQ(page.navigations, std::vector<std::string>{START + "&hvb=2"});
  page.navigations.clear();
  page.open(LAUNCHER + "?hvb=2");
  EXPECT_EQ(page.navigations, std::vector<std::string>{});

  // A stored record that is not JSON takes the same way.
  Page other;
  other.scripts(prelude(START, false, 1'000'000));
  other.open(ORIGIN + "/app/tarnwick");
  other.eval("sessionStorage.setItem('halvo.scope.bounce', '{not json'); null");
  other.open(LAUNCHER);
  EXPECT_EQ(other.navigations, std::vector<std::string>{START + "&hvb=1"});
}

}  // namespace
