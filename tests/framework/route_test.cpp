// A page call's whole route after its invoke key: access check, the
// framework's own commands, the program's handler.
#include <gtest/gtest.h>

#include <atomic>

#include "framework/core.hpp"
#include "framework/testing/fake.hpp"
#include "test_table.hpp"

namespace desk {
namespace {

using testing::Answer;
using testing::FakeApp;
using testing::RecordingResolver;

const std::string PANEL = "https://www.halvo.test/app/tarnwick?standalone=1&sv=1.0.0.13";

Context program_context() {
  Context context;
  context.config.product_name = "Halvo-tarnwick";
  context.config.version = "1.0.0";
  context.config.identifier = "qy.halvo.desktop.tarnwick";
  context.package_info.name = "Halvo-tarnwick";
  context.package_info.version = SemVer::parse("1.0.0").value();
  context.access = test::test_access({"halvo_window_ctl", "veska_devtools", "throws", "plugin:event|listen",
                                      "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
                                      "plugin:app|name", "plugin:app|version", "plugin:app|identifier",
                                      "plugin:app|desk_version", "plugin:window|title"});
  return context;
}

class Route : public ::testing::Test {
 protected:
  Route()
      : fake(program_context(), [this](InvokeCall& call) {
          ++handled;
          last_webview = call.webview_label;
          if (call.command == "halvo_window_ctl") {
            call.resolver.resolve(Json{{"window", call.window.label()}});
            return true;
          }
          if (call.command == "throws") throw std::runtime_error("body failed");
          return false;
        }) {}

  Answer call(const std::shared_ptr<testing::FakeWindow>& window, std::string command, Json payload = Json::object(),
              std::optional<std::string> address = PANEL) {
    RecordingResolver recorder;
    fake.invoke(window, std::move(command), std::move(payload), test::page(address), recorder);
    auto answer = recorder.wait(std::chrono::seconds(5));
    EXPECT_TRUE(answer.has_value());
    EXPECT_EQ(recorder.answer_count(), 1);
    return answer.value_or(Answer{});
  }

  static Answer rejected(std::string text) { return Answer{false, Json(std::move(text))}; }
  static Answer resolved(Json value) { return Answer{true, std::move(value)}; }

  std::atomic<int> handled{0};
  std::string last_webview;
  FakeApp fake;
  std::shared_ptr<testing::FakeWindow> main = fake.add_window("main", url::parse(PANEL));
  std::shared_ptr<testing::FakeWindow> game = fake.add_window("halvo-game", url::parse(PANEL));
  std::shared_ptr<testing::FakeWindow> side = fake.add_window("private-side", url::parse(PANEL));
};

void expect_answer(const Answer& actual, const Answer& expected) {
  EXPECT_EQ(actual.ok, expected.ok);
  EXPECT_EQ(actual.value, expected.value);
}

TEST_F(Route, RefusedCallNeverReachesTheHandler) {
  expect_answer(call(game, "halvo_window_ctl"), rejected("Command halvo_window_ctl not allowed by ACL"));
  expect_answer(call(main, "halvo_window_ctl", {}, "http://www.halvo.test/"),
                rejected("Command halvo_window_ctl not allowed by ACL"));
  expect_answer(call(main, "Halvo_window_ctl"), rejected("Command Halvo_window_ctl not allowed by ACL"));
  expect_answer(call(main, "plugin:window|close"), rejected("Command plugin:window|close not allowed by ACL"));
  expect_answer(call(game, "plugin:app|name"), rejected("Command plugin:app|name not allowed by ACL"));
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(Route, GrantedCallsReachTheHandlerOrAnswerNotFound) {
  expect_answer(call(main, "halvo_window_ctl"), resolved(Json{{"window", "main"}}));
  EXPECT_EQ(last_webview, "main");
  expect_answer(call(side, "halvo_window_ctl", {}, std::nullopt), resolved(Json{{"window", "private-side"}}));
  expect_answer(call(main, "veska_devtools"), rejected("Command veska_devtools not found"));
  expect_answer(call(main, "throws"), rejected("Command throws failed: body failed"));
  EXPECT_EQ(handled.load(), 4);
}

TEST_F(Route, FrameworkAnswersItsOwnQueries) {
  expect_answer(call(main, "plugin:app|name"), resolved("Halvo-tarnwick"));
  expect_answer(call(main, "plugin:app|version"), resolved("1.0.0"));
  expect_answer(call(main, "plugin:app|identifier"), resolved("qy.halvo.desktop.tarnwick"));
  expect_answer(call(main, "plugin:app|desk_version"), resolved(framework_version()));
  // Granted, but the framework has no body for it.
  expect_answer(call(main, "plugin:window|title"), rejected("Command plugin:window|title not found"));
  EXPECT_EQ(handled.load(), 0);
}

TEST(RouteName, PackageNameWhenNoProductName) {
  Context context = program_context();
  context.config.product_name.reset();
  context.package_info.name = "from-package";
  context.package_info.version = SemVer::parse("2.3.4-rc.1+build.5").value();
  FakeApp fake(std::move(context));
  auto main = fake.add_window("main", std::nullopt);
  for (const auto& [key, expected] : {std::pair{"plugin:app|name", "from-package"},
                                      std::pair{"plugin:app|version", "2.3.4-rc.1+build.5"}}) {
    RecordingResolver recorder;
    fake.invoke(main, key, Json::object(), acl::PageOrigin{}, recorder);
    EXPECT_EQ(recorder.wait()->value, expected);
  }
  // No handler at all: a granted own command is not found.
  RecordingResolver recorder;
  fake.invoke(main, "halvo_window_ctl", Json::object(), acl::PageOrigin{}, recorder);
  EXPECT_EQ(recorder.wait()->value, "Command halvo_window_ctl not found");
}

TEST_F(Route, EventsReachOnlyTheListeningWebview) {
  expect_answer(call(main, "plugin:event|listen", {{"event", "halvo://update-progress"}, {"handler", 7}}),
                resolved(7));
  expect_answer(call(side, "plugin:event|listen", {{"event", "other"}, {"handler", 9}}), resolved(9));

  const Json progress = {{"received", 10}, {"total", 100}, {"percent", 10}};
  ASSERT_TRUE(fake.app().emit("halvo://update-progress", progress).has_value());
  auto delivered = fake.delivered();
  ASSERT_EQ(delivered.size(), 1U);
  EXPECT_EQ(delivered[0].webview_label, "main");
  EXPECT_EQ(delivered[0].event, "halvo://update-progress");
  EXPECT_EQ(delivered[0].payload, progress);
  EXPECT_EQ(delivered[0].handler_ids, std::vector<std::uint64_t>{7});

  // A page's own emit reaches every listener; emit_to only its target.
  expect_answer(call(side, "plugin:event|emit", {{"event", "halvo://update-progress"}, {"payload", 1}}),
                resolved(nullptr));
  expect_answer(call(main, "plugin:event|emit_to", {{"target", "private-side"}, {"event", "other"}}),
                resolved(nullptr));
  expect_answer(call(main, "plugin:event|emit_to", {{"target", "main"}, {"event", "other"}}), resolved(nullptr));
  delivered = fake.delivered();
  ASSERT_EQ(delivered.size(), 3U);
  EXPECT_EQ(delivered[1].webview_label, "main");
  EXPECT_EQ(delivered[1].payload, 1);
  EXPECT_EQ(delivered[2].webview_label, "private-side");
  EXPECT_EQ(delivered[2].payload, nullptr);

  const auto emitted = fake.emitted();
  ASSERT_EQ(emitted.size(), 4U);
  EXPECT_EQ(emitted[0].event, "halvo://update-progress");
  EXPECT_FALSE(emitted[0].target.has_value());
  EXPECT_EQ(emitted[2].target, std::optional<std::string>("private-side"));

  // After unlisten, and after the document was replaced, nothing arrives.
  expect_answer(call(main, "plugin:event|unlisten", {{"event", "halvo://update-progress"}, {"eventId", 7}}),
                resolved(nullptr));
  fake.app().core()->forget_listeners("private-side");
  ASSERT_TRUE(fake.app().emit("halvo://update-progress", 2).has_value());
  ASSERT_TRUE(fake.app().emit("other", 3).has_value());
  EXPECT_EQ(fake.delivered().size(), 3U);
}

TEST_F(Route, EventCommandArgumentsAreChecked) {
  const Answer missing = call(main, "plugin:event|listen", {{"event", "x"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "invalid args `handler` for command `plugin:event|listen`: missing required key handler");
  const Answer negative = call(main, "plugin:event|listen", {{"event", "x"}, {"handler", -1}});
  EXPECT_FALSE(negative.ok);
  const Answer not_object = call(main, "plugin:event|emit", Json::array());
  EXPECT_FALSE(not_object.ok);
  EXPECT_EQ(not_object.value, "invalid args for command `plugin:event|emit`: the arguments must be a JSON object");
}

TEST_F(Route, EmitFailures) {
  fake.app().core()->listen("main", "e", 1);
  // A string that is not UTF-8 cannot travel to a page: nothing is delivered.
  const auto bad = fake.app().emit("e", Json(std::string("\xff\xfe")));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(fake.delivered().empty());

  fake.fail_emit("event loop gone");
  EXPECT_EQ(fake.app().emit("e", 1).error(), "event loop gone");
  expect_answer(call(main, "plugin:event|emit", {{"event", "e"}}), rejected("event loop gone"));
  EXPECT_TRUE(fake.delivered().empty());
}

TEST(AppState, OneValueAType) {
  FakeApp fake;
  const App app = fake.app();
  EXPECT_EQ(app.state<int>(), nullptr);
  EXPECT_TRUE(app.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(app.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*app.state<int>(), 1);
  EXPECT_TRUE(app.manage(std::make_shared<std::string>("other type")));
  EXPECT_EQ(*app.state<std::string>(), "other type");
  EXPECT_EQ(*app.state<int>(), 1);
}

}  // namespace
}  // namespace desk
