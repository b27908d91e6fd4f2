// The check for a sign-out elsewhere, the watcher thread and the focus hook.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "framework/testing/fake.hpp"
#include "shared_signin/lock.hpp"
#include "signin_start.hpp"
#include "signin_watch.hpp"
#include "support.hpp"
#include "url/url.hpp"

namespace signin_shell_test {
namespace {

using desk::WindowEvent;
using desk::testing::FakeWindow;

constexpr const char* REACTION = "signed out elsewhere: clearing this app's cookies and showing the sign-in wall";
constexpr const char* CHOSEN_PANEL = "https://www.halvo.test/app/other?from=cli";

class SigninWatch : public SigninFixture {
 protected:
  std::shared_ptr<FakeWindow> main_ =
      std::make_shared<FakeWindow>("main", parsed("https://www.halvo.test/api/sso/session?ticket=t"));
  desk::Window window_{main_};
  const std::vector<std::string> reaction_ops_{"clear_browsing_data", "navigate " + parsed(CHOSEN_PANEL).href()};
};

TEST_F(SigninWatch, OnlyANewerStampCountsAsASignOut) {
  struct Row {
    const char* name;
    std::optional<std::string> file;
    std::int64_t seen;
    bool reacts;
    std::int64_t seen_after;
  };
  const Row rows[] = {
      {"newer", "2000\n", 1000, true, 2000},
      {"newer than a negative memory", "-1", -5, true, -1},
      {"equal", "1000\n", 1000, false, 1000},
      {"smaller", "999\n", 1000, false, 1000},
      {"no file", std::nullopt, 1000, false, 1000},
      {"junk", "2000x\n", 1000, false, 1000},
      {"first sign-out ever", "1\n", 0, true, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(dir_ / shared_signin::STAMP_FILE_NAME);
    if (row.file) write_stamp(*row.file);
    LAST_SEEN_SIGNED_OUT_AT.store(row.seen);
    main_->clear_ops();
    LogCapture log;
    EXPECT_TRUE(check_signed_out_elsewhere(window_, CHOSEN_PANEL));
    if (row.reacts) {
      EXPECT_EQ(log.lines(), std::vector<std::string>{REACTION});
      EXPECT_EQ(main_->ops(), reaction_ops_);
    } else {
      EXPECT_TRUE(log.lines().empty());
      EXPECT_EQ(main_->ops(), std::vector<std::string>{"current_url"});
    }
    EXPECT_EQ(LAST_SEEN_SIGNED_OUT_AT.load(), row.seen_after);
  }
}

TEST_F(SigninWatch, ASecondCheckDoesNotReactAgain) {
  write_stamp("50\n");
  LogCapture log;
  EXPECT_TRUE(check_signed_out_elsewhere(window_, CHOSEN_PANEL));
  EXPECT_TRUE(check_signed_out_elsewhere(window_, CHOSEN_PANEL));
  EXPECT_EQ(log.lines(), std::vector<std::string>{REACTION});
}

TEST_F(SigninWatch, WhenToStopWatching) {
  // The window no longer answers.
  main_->set_current_url(std::nullopt);
  EXPECT_FALSE(check_signed_out_elsewhere(window_, CHOSEN_PANEL));

  // A navigation that is not taken ends watching, with the stamp taken over
  // and the cookies cleared all the same.
  main_->set_current_url(parsed(CHOSEN_PANEL));
  main_->fail("navigate", "no such window");
  write_stamp("60\n");
  main_->clear_ops();
  {
    LogCapture log;
    EXPECT_FALSE(check_signed_out_elsewhere(window_, CHOSEN_PANEL));
    EXPECT_EQ(log.lines(), std::vector<std::string>{REACTION});
  }
  EXPECT_EQ(main_->ops(), reaction_ops_);
  EXPECT_EQ(LAST_SEEN_SIGNED_OUT_AT.load(), 60);

  // A failed clear does not stop the navigation.
  auto other = std::make_shared<FakeWindow>("main", parsed(CHOSEN_PANEL));
  other->fail("clear_browsing_data", "no data manager");
  write_stamp("70\n");
  LogCapture log;
  EXPECT_TRUE(check_signed_out_elsewhere(desk::Window(other), CHOSEN_PANEL));
  EXPECT_EQ(log.lines(), std::vector<std::string>{REACTION});
  EXPECT_EQ(other->ops(), reaction_ops_);
}

TEST_F(SigninWatch, PanelAddressThatDoesNotParseOnlyClears) {
  write_stamp("80\n");
  LogCapture log;
  EXPECT_TRUE(check_signed_out_elsewhere(window_, "not a url"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{REACTION});
  EXPECT_EQ(main_->ops(), (std::vector<std::string>{"clear_browsing_data", "current_url"}));
}

TEST_F(SigninWatch, FocusHookChecksOnlyOnFocusGained) {
  ASSERT_TRUE(window_.on_window_event(focus_hook(window_, CHOSEN_PANEL)));
  write_stamp("90\n");
  main_->clear_ops();
  LogCapture log;
  main_->send_event({WindowEvent::Kind::Focused, false});
  main_->send_event({WindowEvent::Kind::Moved, true});
  main_->send_event({WindowEvent::Kind::Resized, false});
  main_->send_event({WindowEvent::Kind::CloseRequested, false});
  EXPECT_TRUE(main_->ops().empty());
  main_->send_event({WindowEvent::Kind::Focused, true});
  EXPECT_EQ(main_->ops(), reaction_ops_);
  // Its failure does not matter to it: it stays and checks again.
  main_->set_current_url(std::nullopt);
  main_->send_event({WindowEvent::Kind::Focused, true});
  main_->send_event({WindowEvent::Kind::Focused, true});
  EXPECT_EQ(log.lines(), std::vector<std::string>{REACTION});
  EXPECT_EQ(main_->ops().size(), reaction_ops_.size() + 2);
}

// The window keeps its listeners: a hook that held its window would keep
// both alive for ever. Once the window is let go of, the hook does nothing.
TEST_F(SigninWatch, FocusHookDoesNotKeepItsWindow) {
  auto hooked = std::make_shared<FakeWindow>("main", parsed("https://www.halvo.test/app/tarnwick"));
  const std::weak_ptr<FakeWindow> watched = hooked;
  ASSERT_TRUE(desk::Window(hooked).on_window_event(focus_hook(desk::Window(hooked), CHOSEN_PANEL)));
  auto hook = focus_hook(desk::Window(hooked), CHOSEN_PANEL);
  hooked.reset();
  EXPECT_TRUE(watched.expired());
  write_stamp("95\n");
  LogCapture log;
  hook({WindowEvent::Kind::Focused, true});
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(LAST_SEEN_SIGNED_OUT_AT.load(), 0);
}

TEST_F(SigninWatch, WatcherReactsAndEndsWhenTheWindowIsGone) {
  LogCapture log;
  const auto began = std::chrono::steady_clock::now();
  auto watcher = std::async(std::launch::async, [this] { signed_out_watcher({window_, CHOSEN_PANEL}); });
  write_stamp("100\n");
  // The first check runs 1.5 s after the start.
  auto reacted = [this] {
    const auto ops = main_->ops();
    return std::find(ops.begin(), ops.end(), reaction_ops_.back()) != ops.end();
  };
  while (!reacted() && std::chrono::steady_clock::now() - began < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(reacted());
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1450));
  EXPECT_EQ(LAST_SEEN_SIGNED_OUT_AT.load(), 100);

  main_->set_current_url(std::nullopt);
  EXPECT_EQ(watcher.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(log.lines(), std::vector<std::string>{REACTION});
}

}  // namespace
}  // namespace signin_shell_test
