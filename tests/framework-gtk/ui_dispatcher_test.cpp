#include "gtk/ui_dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace desk::gtk {
namespace {

using namespace std::chrono_literals;

// The test thread plays the UI thread with a main context of its own.
class Dispatcher : public testing::Test {
 protected:
  Dispatcher() : context_(g_main_context_new()), ui_(UiDispatcher::create(context_)) {}
  ~Dispatcher() override { g_main_context_unref(context_); }

  void turn_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(context_, FALSE);
  }

  GMainContext* context_;
  std::shared_ptr<UiDispatcher> ui_;
};

TEST_F(Dispatcher, WorkFromOtherThreadsRunsOnTheUiThreadInOrder) {
  const auto ui_thread = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<int> waited{0};
  std::thread worker([&] {
    EXPECT_FALSE(ui_->is_ui_thread());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ui_->post([&, i] { order.push_back(i); }));
    EXPECT_TRUE(ui_->run_and_wait([&] {
      EXPECT_EQ(std::this_thread::get_id(), ui_thread);
      order.push_back(3);
    }));
    ++waited;
  });
  turn_until([&] { return waited == 1; });
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(Dispatcher, TheUiThreadAskingItselfRunsAtOnce) {
  bool ran = false;
  EXPECT_TRUE(ui_->run_and_wait([&] {
    // Nested, still no deadlock.
    EXPECT_TRUE(ui_->run_and_wait([&] { ran = true; }));
  }));
  EXPECT_TRUE(ran);
}

TEST_F(Dispatcher, OnceTheLoopHasEndedNothingWaitsForIt) {
  std::atomic<bool> started{false};
  std::atomic<int> answer{-1};
  std::thread waiter([&] {
    started = true;
    answer = ui_->run_and_wait([] { ADD_FAILURE() << "ran after the end"; }) ? 1 : 0;
  });
  while (!started) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);  // queued, never run: nobody turns the loop
  auto completion = ui_->new_completion();
  ui_->shut_down();
  waiter.join();
  EXPECT_EQ(answer, 0);
  const Status outcome = completion->wait();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), LOOP_ENDED_TEXT);

  // Later work is refused at once, from any thread.
  bool later = true;
  std::thread([&] { later = ui_->run_and_wait([] {}) || ui_->post([] {}); }).join();
  EXPECT_FALSE(later);
  EXPECT_FALSE(ui_->post([] {}));
  EXPECT_FALSE(ui_->new_completion()->wait());
}

TEST_F(Dispatcher, ACompletionFinishedBeforeTheEndKeepsItsOutcome) {
  auto completion = ui_->new_completion();
  completion->finish({});
  completion->finish(fail("a second outcome is ignored"));
  ui_->shut_down();
  EXPECT_TRUE(completion->wait());
}

}  // namespace
}  // namespace desk::gtk
