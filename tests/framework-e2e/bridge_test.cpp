// Page calls through the whole bridge: key, access check, handler, answers.
#include <gtest/gtest.h>

#include "framework/acl.hpp"
#include "harness.hpp"
#include "support.hpp"

namespace e2e {
namespace {

constexpr const char* PLAIN_PAGE = "<!doctype html><title>page</title><p id=marker>plain page</p>";

struct PageOrigin {
  const char* name;
  bool local;
};

class BridgeFromPage : public testing::TestWithParam<PageOrigin> {};

desk::WebviewUrl page_address(const PageOrigin& origin) {
  if (origin.local) return desk::AppPage{"index.html"};
  return parse(trusted_site().origin() + "/bridge");
}

std::string page_prefix(const PageOrigin& origin) {
  return origin.local ? "desk://localhost/" : trusted_site().origin() + "/bridge";
}

TEST_P(BridgeFromPage, AnswersArriveWithTheirValuesAndTexts) {
  const PageOrigin& origin = GetParam();
  trusted_site().page("/bridge", PLAIN_PAGE);
  auto inbox = std::make_shared<Inbox>();

  const int code = run_app(
      context(assets({{"/index.html", PLAIN_PAGE}})), test_handler(inbox),
      [&](desk::App& app) -> desk::Status {
        auto main = app.build_window(window_config("main", page_address(origin)));
        if (!main) return desk::fail(main.error());
        auto stranger = app.build_window(window_config("stranger", page_address(origin)));
        if (!stranger) return desk::fail(stranger.error());
        return {};
      },
      [&](desk::App app) {
        ASSERT_TRUE(loaded(app, "main", page_prefix(origin)));
        ASSERT_TRUE(loaded(app, "stranger", page_prefix(origin)));

        const Json sent = {{"text", "zwölf \u2028 \"quoted\" \\ </script>"},
                           {"list", {1, 2.5, nullptr, {{"deep", true}}}},
                           {"big", 9007199254740991LL}};
        EXPECT_EQ(in_page(app, "main", "return await __DESK__.invoke('echo', " + sent.dump() + ");"), sent);
        EXPECT_EQ(in_page(app, "main", "return await __DESK__.invoke('later', {n: 7});"), Json({{"n", 7}}));
        EXPECT_EQ(in_page(app, "main", "return await __DESK__.invoke('where');"),
                  Json({{"window", "main"}, {"webview", "main"}}));

        const std::string rejection = R"(
          try { await __DESK__.invoke(COMMAND, {reason: 'bad "input"'}); return 'resolved'; }
          catch (e) { return {rejected: e}; })";
        auto rejected = [&](const std::string& label, const std::string& command) {
          std::string body = rejection;
          body.replace(body.find("COMMAND"), 7, Json(command).dump());
          return in_page(app, label, body);
        };
        EXPECT_EQ(rejected("main", "fail"), Json({{"rejected", "boom: bad \"input\""}}));
        EXPECT_EQ(rejected("main", "unhandled"), Json({{"rejected", desk::not_found_text("unhandled")}}));
        // Not in the table, whatever it would do.
        for (const std::string refused : {"secret_command", "plugin:window|set_title", "Echo"}) {
          SCOPED_TRACE(refused);
          EXPECT_EQ(rejected("main", refused), Json({{"rejected", desk::acl::refusal_text(refused)}}));
        }
        // A window whose label the table does not grant can call nothing.
        EXPECT_EQ(rejected("stranger", "echo"), Json({{"rejected", desk::acl::refusal_text("echo")}}));
        EXPECT_EQ(rejected("stranger", "plugin:app|version"),
                  Json({{"rejected", desk::acl::refusal_text("plugin:app|version")}}));

        EXPECT_EQ(in_page(app, "main", "return await __DESK__.invoke('plugin:app|version', {});"), "2.3.4");
        EXPECT_EQ(in_page(app, "main", "return await __DESK__.invoke('plugin:app|name', {});"), "Desk e2e");

        // Arguments travel as JSON carries them, whatever the page put in.
        EXPECT_EQ(in_page(app, "main", R"(
          return await __DESK__.invoke('echo', {d: new Date(0), u: undefined, f: () => 1, n: NaN,
                                                nested: {x: undefined, y: [undefined, Infinity]}});)"),
                  Json({{"d", "1970-01-01T00:00:00.000Z"}, {"n", nullptr}, {"nested", {{"y", {nullptr, nullptr}}}}}));
        EXPECT_EQ(in_page(app, "main", "return await __DESK__.invoke('echo', [1, 'two']);"), Json::array({1, "two"}));
        // Members keep the page's order, flat or not.
        EXPECT_EQ(in_page(app, "main", "return await __DESK__.invoke('echo', {b: 1, a: 'x', c: null});").dump(),
                  R"({"b":1,"a":"x","c":null})");
        EXPECT_EQ(in_page(app, "main", "return await __DESK__.invoke('echo', {b: [1], a: {}});").dump(),
                  R"({"b":[1],"a":{}})");
        EXPECT_EQ(in_page(app, "main", "return await __DESK__.invoke('echo', 'text');"), "text");

        // Arguments that cannot travel are refused in the page.
        EXPECT_EQ(in_page(app, "main", R"(
          try { await __DESK__.invoke('echo', {n: 10n}); return 'resolved'; }
          catch (e) { return typeof e === 'string' && e.length > 0; })"),
                  true);

        // A page that has replaced what a bridge might use on the way sees
        // its calls answered, and never the key.
        EXPECT_EQ(in_page(app, "main", R"(
          const seen = [];
          const look = (value) => {
            try {
              const text = typeof value === 'string' ? value : JSON.stringify(value);
              if (/[0-9a-f]{32}/.test(text)) seen.push(text);
            } catch (e) {}
          };
          const saved = {then: Promise.prototype.then, String: window.String, concat: String.prototype.concat};
          Promise.prototype.then = function (done, failed) { look(this); return saved.then.call(this, done, failed); };
          window.String = function (value) { look(value); return saved.String(value); };
          String.prototype.concat = function (...parts) { look(parts); return saved.concat.apply(this, parts); };
          Object.defineProperty(Object.prototype, 'toJSON', {configurable: true, get() { look(this); return undefined; }});
          Object.defineProperty(Array.prototype, '0', {configurable: true, set(value) { look(value); }});
          let answer;
          try {
            answer = await __DESK__.invoke('echo', {deep: {a: 1}, list: [2]});
          } finally {
            Promise.prototype.then = saved.then;
            window.String = saved.String;
            String.prototype.concat = saved.concat;
            delete Object.prototype.toJSON;
            delete Array.prototype[0];
          }
          return {answer, seen};)"),
                  Json({{"answer", {{"deep", {{"a", 1}}}, {"list", {2}}}}, {"seen", Json::array()}}));

        // The page can neither replace the global object nor find the key
        // anywhere it can read.
        EXPECT_EQ(in_page(app, "main", R"(
          try { window.__DESK__ = {}; } catch (e) {}
          try { delete window.__DESK__; } catch (e) {}
          const seen = [];
          for (const holder of [window, window.__DESK__])
            for (const name of Object.getOwnPropertyNames(holder)) {
              let value;
              try { value = holder[name]; } catch (e) { continue; }
              if (typeof value === 'string' && /^[0-9a-f]{32}$/.test(value)) seen.push(name);
            }
          return {type: typeof window.__DESK__, frozen: Object.isFrozen(window.__DESK__), seen};)"),
                  Json({{"type", "object"}, {"frozen", true}, {"seen", Json::array()}}));
      });
  EXPECT_EQ(code, 0);
  // The refused calls never reached the program.
  for (const std::string refused : {"secret_command", "plugin:window|set_title", "Echo"}) EXPECT_EQ(inbox->count(refused), 0);
  EXPECT_GE(inbox->count("echo"), 1);
}

INSTANTIATE_TEST_SUITE_P(Origins, BridgeFromPage,
                         testing::Values(PageOrigin{"LocalOrigin", true}, PageOrigin{"HttpsOrigin", false}),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr const char* FRAMED_PAGE = R"(<!doctype html><title>framed</title>
<script>
  window.frameReports = [];
  addEventListener('message', (event) => window.frameReports.push(event.data));
</script>
<iframe id=same srcdoc="<p>same origin frame</p>"></iframe>
<iframe id=cross src="https://127.0.0.1/frame"></iframe>)";

// The frame tries the channel with a key it can only guess.
constexpr const char* FRAME_PAGE = R"(<!doctype html><title>frame</title><script>
  const report = {api: typeof window.__DESK__,
                  channel: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.desk)};
  const forged = ['0'.repeat(32), location.href, 'probe', {from: 'frame'}];
  const post = report.channel ? window.webkit.messageHandlers.desk.postMessage(forged) : Promise.resolve();
  Promise.resolve(post).then((answer) => { report.answer = answer === undefined ? 'none' : String(answer); },
                             () => { report.answer = 'rejected'; })
    .then(() => parent.postMessage(report, '*'));
</script>)";

TEST(Bridge, FramesAndKeylessMessagesReachNothing) {
  trusted_site().page("/frame", FRAME_PAGE);
  auto inbox = std::make_shared<Inbox>();
  const int code = run_app(
      context(assets({{"/index.html", FRAMED_PAGE}})), test_handler(inbox),
      [&](desk::App& app) -> desk::Status {
        auto main = app.build_window(window_config("main", desk::AppPage{"index.html"}));
        return main ? desk::Status{} : desk::fail(main.error());
      },
      [&](desk::App app) {
        ASSERT_TRUE(loaded(app, "main", "desk://localhost/"));
        // A frame of another origin: no global object, and its guessed key
        // gets no answer of the framework.
        EXPECT_EQ(in_page(app, "main", R"(
          for (let i = 0; i < 200 && window.frameReports.length === 0; i++)
            await new Promise((resolve) => setTimeout(resolve, 50));
          return window.frameReports[0];)"),
                  Json({{"api", "undefined"}, {"channel", true}, {"answer", "none"}}));
        // A frame of the same origin: no global object of its own either.
        EXPECT_EQ(in_page(app, "main", R"(
          const frame = document.getElementById('same').contentWindow;
          const answer = await frame.eval(`window.webkit.messageHandlers.desk.postMessage(
              ['f'.repeat(32), location.href, 'probe', {from: 'same frame'}])`);
          return {api: typeof frame.__DESK__, answer: answer === undefined ? 'none' : String(answer)};)"),
                  Json({{"api", "undefined"}, {"answer", "none"}}));
        // The top page itself, posting past the global object: without the
        // key nothing is answered and nothing reaches the program.
        EXPECT_EQ(in_page(app, "main", R"(
          const channel = window.webkit.messageHandlers.desk;
          const call = [location.href, 'probe', {}];
          const answers = [];
          for (const message of [call, ['a'.repeat(32), ...call], ['A'.repeat(32), ...call], [null, ...call],
                                 'a'.repeat(32) + JSON.stringify(call), {command: 'probe'}, 42])
            answers.push(await channel.postMessage(message));
          return answers.map((answer) => answer === undefined ? 'none' : String(answer));)"),
                  Json::array({"none", "none", "none", "none", "none", "none", "none"}));
        // The bridge itself still works, and its answer comes after the
        // forged messages were looked at.
        EXPECT_EQ(in_page(app, "main", "return await __DESK__.invoke('echo', {ok: 1});"), Json({{"ok", 1}}));
      });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(inbox->count("probe"), 0);
}

}  // namespace
}  // namespace e2e
