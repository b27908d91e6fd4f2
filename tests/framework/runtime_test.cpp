#include "framework/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace desk {
namespace {

using namespace std::chrono_literals;

TEST(TaskRuntime, BlockingBodyValueOrDidNotFinish) {
  TaskRuntime runtime(2, 4);
  EXPECT_EQ(runtime.run_blocking<int>([] { return 42; }), std::optional<int>(42));
  EXPECT_EQ(runtime.run_blocking<int>([]() -> int { throw std::runtime_error("boom"); }), std::optional<int>());
  EXPECT_EQ(runtime.run_blocking<int>([]() -> int { throw 7; }), std::optional<int>());
  // The pool survives a throwing body.
  EXPECT_EQ(runtime.run_blocking<std::string>([] { return std::string("again"); }), "again");
}

TEST(TaskRuntime, ThrowingTaskLeavesTheWorkerRunning) {
  TaskRuntime runtime(1, 1);
  std::promise<int> done;
  runtime.spawn([] { throw std::runtime_error("task failed"); });
  runtime.spawn([&] { done.set_value(1); });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
}

// Bodies that only finish together: a pool that did not grow would keep one
// of them waiting for ever (each gives up after a while and reports it).
TEST(TaskRuntime, BlockingPoolGrowsForWaitingBodies) {
  constexpr int COUNT = 4;
  TaskRuntime runtime(COUNT, COUNT);
  std::mutex mutex;
  std::condition_variable arrived_cv;
  int arrived = 0;
  std::vector<std::future<std::optional<bool>>> results;
  for (int i = 0; i < COUNT; ++i) {
    auto result = std::make_shared<std::promise<std::optional<bool>>>();
    results.push_back(result->get_future());
    runtime.spawn([&, result] {
      result->set_value(runtime.run_blocking<bool>([&] {
        std::unique_lock lock(mutex);
        ++arrived;
        arrived_cv.notify_all();
        return arrived_cv.wait_for(lock, 10s, [&] { return arrived == COUNT; });
      }));
    });
  }
  for (auto& result : results) EXPECT_EQ(result.get(), std::optional<bool>(true));
}

TEST(TaskRuntime, DroppingTheRuntimeAbandonsQueuedBlockingWork) {
  auto runtime = std::make_unique<TaskRuntime>(2, 1);
  TaskRuntime* pools = runtime.get();
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  // The one blocking thread is busy until released.
  auto busy = std::async(std::launch::async, [&] {
    return pools->run_blocking<int>([&] {
      started.set_value();
      released.wait();
      return 1;
    });
  });
  started.get_future().wait();
  std::atomic<bool> second_ran{false};
  std::promise<std::optional<int>> queued_result;
  std::thread waiter([&] {
    queued_result.set_value(pools->run_blocking<int>([&] {
      second_ran = true;
      return 2;
    }));
  });
  // Give the second body time to be queued behind the first.
  std::this_thread::sleep_for(100ms);
  std::thread dropper([&] { runtime.reset(); });
  auto queued = queued_result.get_future();
  ASSERT_EQ(queued.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(queued.get(), std::optional<int>());
  release.set_value();
  dropper.join();
  waiter.join();
  EXPECT_EQ(busy.get(), std::optional<int>(1));  // a running body is waited for
  EXPECT_FALSE(second_ran);
}

TEST(TaskRuntime, DroppedFromItsOwnTask) {
  // A runtime dropped from inside its own task must neither hang nor crash.
  auto runtime = std::make_shared<TaskRuntime>(1, 1);
  std::promise<void> done;
  auto* raw = runtime.get();
  raw->spawn([&done, runtime = std::move(runtime)]() mutable {
    runtime.reset();
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace desk
