// The five sign-in names through the dispatcher: which answer inline and
// which from a task, and their arguments.
#include <gtest/gtest.h>

#include <stdexcept>

#include "commands.hpp"
#include "framework/testing/fake.hpp"
#include "signin_start.hpp"
#include "support.hpp"
#include "url/url.hpp"

namespace signin_shell_test {
namespace {

using desk::Json;
using desk::testing::FakeApp;
using desk::testing::FakeWindow;
using desk::testing::RecordingResolver;

// Off, so that the real store and service of the program are never reached.
class SigninRouting : public SigninFixture {
 protected:
  struct Dispatched {
    bool handled = false;
    bool answered_inline = false;
    std::optional<desk::testing::Answer> answer;
  };

  Dispatched dispatch(const std::shared_ptr<FakeWindow>& window, const std::string& command, Json payload) {
    RecordingResolver recorder;
    auto call = desk::testing::make_call(fake_.app(), window, command, std::move(payload), recorder);
    Dispatched result;
    result.handled = dispatch_command(call);
    result.answered_inline = recorder.answer_count() == 1;
    if (result.handled) result.answer = recorder.wait();
    EXPECT_LE(recorder.answer_count(), 1);
    return result;
  }

  ScopedEnv off_{"HALVO_SHARED_SIGNIN", "0"};
  FakeApp fake_;
  std::shared_ptr<FakeWindow> main_ = fake_.add_window("main", parsed(PANEL_URL));
  std::shared_ptr<FakeWindow> private_ = fake_.add_window("private-1", parsed(PANEL_URL));
};

TEST_F(SigninRouting, StateAnswersInline) {
  const auto own = dispatch(main_, "halvo_signin_state", Json::object());
  ASSERT_TRUE(own.handled);
  EXPECT_TRUE(own.answered_inline);
  ASSERT_TRUE(own.answer && own.answer->ok);
  EXPECT_EQ(own.answer->value, Json::parse(R"({"signed_in":false})"));

  const auto other = dispatch(private_, "halvo_signin_state", Json::object());
  ASSERT_TRUE(other.answer);
  EXPECT_FALSE(other.answer->ok);
  EXPECT_EQ(other.answer->value, "no");
}

TEST_F(SigninRouting, TheOthersAnswerFromTheirTasks) {
  struct Row {
    const char* command;
    Json payload;
    const std::shared_ptr<FakeWindow>* window;
    bool ok;
    Json value;
  };
  const Row rows[] = {
      {"halvo_signin_mint", Json{{"access", "t"}}, &main_, true, false},
      {"halvo_signin_mint", Json{{"access", "t"}}, &private_, false, "no"},
      {"halvo_signin_share", Json{{"ticket", "t"}, {"extra", 1}}, &main_, true, false},
      {"halvo_signin_share", Json{{"ticket", "t"}}, &private_, false, "no"},
      {"halvo_signin_forget", Json::object(), &private_, true, false},
      {"halvo_signin_forget_here", Json::object(), &main_, true, false},
      {"halvo_signin_forget_here", Json::object(), &private_, false, "no"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " from " + (*row.window)->label());
    LogCapture log;
    const auto result = dispatch(*row.window, row.command, row.payload);
    (void)log.lines();
    ASSERT_TRUE(result.handled);
    ASSERT_TRUE(result.answer);
    EXPECT_EQ(result.answer->ok, row.ok);
    EXPECT_EQ(result.answer->value, row.value);
  }
  // Forget-here from the main window went back to the built-in panel.
  const auto ops = main_->ops();
  EXPECT_NE(std::find(ops.begin(), ops.end(), "navigate " + parsed(PANEL_URL).href()), ops.end());
}

// A task judges the document that made the call when its guard runs: calls
// made before the window committed another document are refused, though the
// window shows the panel again.
TEST_F(SigninRouting, TasksRefuseCallsOfAReplacedDocument) {
  const std::pair<const char*, Json> commands[] = {{"halvo_signin_mint", Json{{"access", "t"}}},
                                                   {"halvo_signin_share", Json{{"ticket", "t"}}},
                                                   {"halvo_signin_forget_here", Json::object()}};
  std::vector<RecordingResolver> recorders(std::size(commands));
  std::vector<desk::InvokeCall> calls;
  for (std::size_t i = 0; i < std::size(commands); ++i)
    calls.push_back(desk::testing::make_call(fake_.app(), main_, commands[i].first, commands[i].second, recorders[i]));
  ASSERT_TRUE(main_->navigate(parsed(PANEL_URL)));
  main_->clear_ops();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(commands[i].first);
    ASSERT_TRUE(dispatch_command(calls[i]));
    const auto answer = recorders[i].wait();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, "no");
  }
  for (const auto& op : main_->ops()) EXPECT_EQ(op, "current_url");
}

TEST_F(SigninRouting, ArgumentsAreDecodedBeforeTheGuard) {
  struct Row {
    const char* command;
    const char* key;
    Json payload;
  };
  const Row rows[] = {
      {"halvo_signin_mint", "access", Json::object()},
      {"halvo_signin_mint", "access", Json{{"access", 5}}},
      {"halvo_signin_share", "ticket", Json{{"ticket", nullptr}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.payload.dump());
    // What the framework says of such an argument.
    RecordingResolver unused;
    const auto probe = desk::testing::make_call(fake_.app(), private_, row.command, row.payload, unused);
    const auto expected = desk::arg_text(probe, row.key);
    ASSERT_FALSE(expected.has_value());

    const auto result = dispatch(private_, row.command, row.payload);
    ASSERT_TRUE(result.answer);
    EXPECT_FALSE(result.answer->ok);
    EXPECT_EQ(result.answer->value, expected.error());
  }
}

}  // namespace
}  // namespace signin_shell_test
