#include "commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "fake_bin.hpp"
#include "framework/testing/fake.hpp"
#include "url/url.hpp"

namespace {

using desk::Json;
using desk::testing::FakeApp;
using desk::testing::FakeWindow;
using desk::testing::RecordingResolver;

url::Url parse(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) throw std::runtime_error("test address does not parse");
  return *parsed;
}

const std::string ORIGIN(halvo::build::WEB_ORIGIN);
const std::string OTHER_HOST = "https://play." + std::string(halvo::build::DOMAIN);

struct Dispatched {
  bool handled = false;
  std::optional<desk::testing::Answer> answer;
};

Dispatched dispatch(const FakeApp& fake, const std::shared_ptr<FakeWindow>& window, std::string command,
                    Json payload) {
  RecordingResolver recorder;
  auto call = desk::testing::make_call(fake.app(), window, std::move(command), std::move(payload), recorder);
  Dispatched result;
  result.handled = dispatch_command(call);
  if (result.handled) result.answer = recorder.wait(std::chrono::seconds(10));
  EXPECT_LE(recorder.answer_count(), 1);
  return result;
}

TEST(OwnPage, Table) {
  struct Case {
    const char* name;
    const char* label;
    std::optional<std::string> address;
    bool own;
  };
  const Case cases[] = {
      {"the panel itself", "main", std::string(PANEL_URL), true},
      {"another port, path and query", "main", ORIGIN + ":8443/app/other?x=1#y", true},
      {"user information", "main", "https://u:p@" + std::string(halvo::build::WEB_HOST) + "/", true},
      {"host in capitals", "main", "HTTPS://" + std::string(halvo::build::WEB_HOST) + "/", true},
      {"http", "main", "http://" + std::string(halvo::build::WEB_HOST) + "/app/tarnwick", false},
      {"another host under the domain", "main", OTHER_HOST + "/app/tarnwick", false},
      {"the bare domain", "main", "https://" + std::string(halvo::build::DOMAIN) + "/", false},
      {"the application's own page", "main", "halvo://localhost/index.html", false},
      {"another granted label", "private-1", std::string(PANEL_URL), false},
      {"label with a trailing blank", "main ", std::string(PANEL_URL), false},
      {"address cannot be read", "main", std::nullopt, false},
  };
  FakeApp fake;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = fake.add_window(c.label, c.address ? std::optional(parse(*c.address)) : std::nullopt);
    EXPECT_EQ(is_own_page(CallingPage{desk::Window(window), window->document()}), c.own);
  }
}

// The guard judges the document that called. Once the window has committed
// another one, the panel itself included, the old document's calls are
// refused, and an unknown calling document is never the own page.
TEST(OwnPage, OnlyTheDocumentShownNow) {
  FakeApp fake;
  auto window = fake.add_window("main", parse(OTHER_HOST + "/app/tarnwick"));
  const auto subdomain = window->document();
  ASSERT_TRUE(window->navigate(parse(std::string(PANEL_URL))));
  const auto panel = window->document();
  ASSERT_TRUE(window->navigate(parse(std::string(PANEL_URL))));
  const auto again = window->document();
  const desk::Window handle(window);
  EXPECT_TRUE(is_own_page(CallingPage{handle, again}));
  EXPECT_FALSE(is_own_page(CallingPage{handle, panel})) << "the same address, an older document";
  EXPECT_FALSE(is_own_page(CallingPage{handle, subdomain}));
  EXPECT_FALSE(is_own_page(CallingPage{handle, std::nullopt}));
}

TEST(GateAndReady, RefusedOnceTheCallingDocumentIsReplaced) {
  FakeApp fake;
  auto window = fake.add_window("main", parse(std::string(PANEL_URL)));
  window->set_state({.visible = false});
  struct Pending {
    const char* command;
    const char* refusal;
    RecordingResolver recorder;
  };
  Pending pending[] = {{"halvo_app_ready", "ready: not the application's own page", {}},
                       {"halvo_gate_open", "gate: not the application's own page", {}},
                       {"halvo_gate_show", "gate: not the application's own page", {}}};
  std::vector<desk::InvokeCall> calls;
  for (Pending& p : pending)
    calls.push_back(desk::testing::make_call(fake.app(), window, p.command, Json::object(), p.recorder));
  // The calls are under way when the window commits its next document.
  ASSERT_TRUE(window->navigate(parse(std::string(PANEL_URL))));
  window->clear_ops();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(pending[i].command);
    ASSERT_TRUE(dispatch_command(calls[i]));
    const auto answer = pending[i].recorder.wait();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, pending[i].refusal);
  }
  for (const auto& op : window->ops()) EXPECT_EQ(op, "current_url");
  EXPECT_FALSE(window->state().visible);
}

TEST(GateAndReady, OnTheOwnPage) {
  FakeApp fake;
  auto window = fake.add_window("main", parse(ORIGIN + "/app/other?tab=2"));
  window->set_state({.visible = false});
  for (const char* command : {"halvo_app_ready", "halvo_gate_show", "halvo_gate_open"}) {
    SCOPED_TRACE(command);
    auto result = dispatch(fake, window, command, Json::object());
    ASSERT_TRUE(result.handled);
    ASSERT_TRUE(result.answer);
    EXPECT_TRUE(result.answer->ok);
    EXPECT_EQ(result.answer->value, Json(nullptr));
  }
  // Shown twice, nothing else: no focus, no navigation.
  std::vector<std::string> shown;
  for (const auto& op : window->ops())
    if (op != "current_url") shown.push_back(op);
  EXPECT_EQ(shown, (std::vector<std::string>{"show", "show"}));
  EXPECT_TRUE(window->state().visible);
}

TEST(GateAndReady, ElsewhereRefusedAndNothingChanges) {
  FakeApp fake;
  struct Case {
    const char* name;
    const char* label;
    std::string address;
  };
  const Case cases[] = {
      {"a private window on the panel", "private-7", std::string(PANEL_URL)},
      {"the main window on another host", "main", OTHER_HOST + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = fake.add_window(c.label, parse(c.address));
    window->set_state({.visible = false});
    auto ready = dispatch(fake, window, "halvo_app_ready", Json::object());
    ASSERT_TRUE(ready.answer);
    EXPECT_FALSE(ready.answer->ok);
    EXPECT_EQ(ready.answer->value, "ready: not the application's own page");
    for (const char* gate : {"halvo_gate_open", "halvo_gate_show"}) {
      auto result = dispatch(fake, window, gate, Json::object());
      ASSERT_TRUE(result.answer);
      EXPECT_FALSE(result.answer->ok);
      EXPECT_EQ(result.answer->value, "gate: not the application's own page");
    }
    for (const auto& op : window->ops()) EXPECT_EQ(op, "current_url");
    EXPECT_FALSE(window->state().visible);
  }
}

TEST(GateAndReady, ShowFailureIsPassedOn) {
  FakeApp fake;
  auto window = fake.add_window("main", parse(std::string(PANEL_URL)));
  window->fail("show", "the window is gone");
  auto result = dispatch(fake, window, "halvo_gate_show", Json::object());
  ASSERT_TRUE(result.answer);
  EXPECT_FALSE(result.answer->ok);
  EXPECT_EQ(result.answer->value, "the window is gone");
}

TEST(Dispatch, NamesAreMatchedExactly) {
  FakeApp fake;
  auto window = fake.add_window("main", parse(std::string(PANEL_URL)));
  for (const char* name : {"tts_speak ", "TTS_SPEAK", "Tts_speak", "halvo_gate", "halvo_gate_ope", "halvo_gate_openx",
                           " halvo_app_ready", "veska_devtools", "veska_private_window", "veska_set_options", "",
                           "tts_", "halvo_signin_forget_here_", "plugin:app|version"}) {
    SCOPED_TRACE(name);
    RecordingResolver recorder;
    auto call = desk::testing::make_call(fake.app(), window, name, Json::object(), recorder);
    EXPECT_FALSE(dispatch_command(call));
    EXPECT_EQ(recorder.answer_count(), 0);
    EXPECT_EQ(call.command, name) << "an unhandled call is left untouched";
  }
  EXPECT_TRUE(window->ops().empty());
}

TEST(Dispatch, ExtraKeysAreIgnored) {
  FakeApp fake;
  auto window = fake.add_window("main", parse(std::string(PANEL_URL)));
  auto result = dispatch(fake, window, "halvo_app_ready", Json{{"extra", 1}, {"text", "x"}});
  ASSERT_TRUE(result.answer);
  EXPECT_TRUE(result.answer->ok);
}

// A task command returns at once and answers from its task; an inline
// command dispatched meanwhile is answered first.
TEST(Dispatch, TaskCommandIsAnsweredAfterAnInlineOne) {
  // Hold every worker of the runtime, so the task cannot run yet. Declared
  // before the app: a holder may still be running when the test body ends,
  // and the app's runtime waits for it only when the app goes.
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  int holding = 0;
  FakeApp fake;
  auto window = fake.add_window("main", parse(std::string(PANEL_URL)));
  constexpr int WORKERS = 16;  // at least as many as the runtime has
  for (int i = 0; i < WORKERS; ++i) {
    fake.app().runtime().spawn([&] {
      std::unique_lock lock(mutex);
      ++holding;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    });
  }
  {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return holding > 0; });
  }

  RecordingResolver task;
  auto call = desk::testing::make_call(fake.app(), window, "halvo_window_ctl", Json{{"op", "maximize"}}, task);
  EXPECT_TRUE(dispatch_command(call));
  EXPECT_EQ(task.answer_count(), 0) << "the dispatcher does not wait for the task";

  auto inline_answer = dispatch(fake, window, "halvo_app_ready", Json::object());
  ASSERT_TRUE(inline_answer.answer);
  EXPECT_TRUE(inline_answer.answer->ok);
  EXPECT_EQ(task.answer_count(), 0);
  EXPECT_FALSE(window->state().maximized);

  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  auto answer = task.wait(std::chrono::seconds(10));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->value;
  EXPECT_EQ(answer->value, Json(nullptr));
  EXPECT_TRUE(window->state().maximized);
}

TEST(Dispatch, TaskArgumentErrorsRejectFromTheTask) {
  FakeApp fake;
  auto window = fake.add_window("main", parse(std::string(PANEL_URL)));
  for (const Json& payload : {Json::object(), Json{{"op", "size"}, {"width", "800"}}}) {
    SCOPED_TRACE(payload.dump());
    auto result = dispatch(fake, window, "halvo_window_ctl", payload);
    ASSERT_TRUE(result.handled);
    ASSERT_TRUE(result.answer);
    EXPECT_FALSE(result.answer->ok);
  }
  EXPECT_TRUE(window->ops().empty());
}

// The speech commands as the page calls them, on fake programs.
class DispatchSpeech : public ::testing::Test {
 protected:
  void SetUp() override {
    bin.add("which", "exit 0");
    bin.add("spd-say");
    bin.use_as_path();
    window = fake.add_window("main", parse(std::string(PANEL_URL)));
  }
  shell_test::FakeBin bin;
  FakeApp fake;
  std::shared_ptr<FakeWindow> window;
};

TEST_F(DispatchSpeech, ArgumentErrorsComeBeforeAnyProgram) {
  const Json payloads[] = {
      Json::object(),
      Json{{"text", 5}},
      Json{{"text", "hi"}, {"rate", "1.5"}},
      Json{{"text", "hi"}, {"lang", 3}},
      Json::array({"hi"}),
  };
  for (const auto& payload : payloads) {
    SCOPED_TRACE(payload.dump());
    auto result = dispatch(fake, window, "tts_speak", payload);
    ASSERT_TRUE(result.handled);
    ASSERT_TRUE(result.answer);
    EXPECT_FALSE(result.answer->ok);
    EXPECT_TRUE(result.answer->value.is_string());
  }
  EXPECT_TRUE(bin.runs("which").empty());
  EXPECT_TRUE(bin.runs("spd-say").empty());
}

TEST_F(DispatchSpeech, NullRateIsTheDefaultAndExtraKeysAreIgnored) {
  auto result = dispatch(fake, window, "tts_speak",
                         Json{{"text", "salam"}, {"lang", "fa-IR"}, {"rate", nullptr}, {"voice", "x"}});
  ASSERT_TRUE(result.answer);
  EXPECT_TRUE(result.answer->ok);
  EXPECT_EQ(result.answer->value, Json(nullptr));
  auto runs = bin.wait_for_runs("spd-say", 2);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1], (std::vector<std::string>{"-r", "0", "-l", "fa", "--", "salam"}));

  auto stop = dispatch(fake, window, "tts_stop", Json::object());
  ASSERT_TRUE(stop.answer);
  EXPECT_EQ(stop.answer->value, Json(nullptr));
  auto available = dispatch(fake, window, "tts_available", Json::object());
  ASSERT_TRUE(available.answer);
  EXPECT_EQ(available.answer->value, Json(true));
}

TEST_F(DispatchSpeech, BackendErrorRejects) {
  bin.add("which", "exit 1");
  auto result = dispatch(fake, window, "tts_speak", Json{{"text", "x"}});
  ASSERT_TRUE(result.answer);
  EXPECT_FALSE(result.answer->ok);
  EXPECT_EQ(result.answer->value, "no tts backend");
  auto stop = dispatch(fake, window, "tts_stop", Json::object());
  ASSERT_TRUE(stop.answer);
  EXPECT_TRUE(stop.answer->ok);
}

}  // namespace
