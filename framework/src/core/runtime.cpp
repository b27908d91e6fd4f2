// The task runtime: a fixed pool of workers for task commands and a pool for
// their blocking work that grows on demand, so that a task waiting for a slow
// body never holds up the other tasks.
#include "framework/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace desk {

namespace {

struct BlockingJob {
  std::function<void()> run;
  std::function<void()> abandon;
};

// Shared with every pool thread, so that a thread that outlives the runtime
// (the runtime was dropped from inside one of its own tasks) still has it.
struct Shared {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable blocking_ready;
  std::deque<std::function<void()>> tasks;
  std::deque<BlockingJob> blocking;
  std::vector<std::thread> threads;
  std::size_t blocking_threads = 0;
  std::size_t idle_blocking = 0;
  std::size_t max_blocking = 1;
  bool stopping = false;
};

void run_guarded(const std::function<void()>& fn) noexcept {
  try {
    if (fn) fn();
  } catch (...) {
    // A task's failure is its own; the pool thread goes on.
  }
}

void worker_loop(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(shared->mutex);
      shared->work_ready.wait(lock, [&] { return shared->stopping || !shared->tasks.empty(); });
      if (shared->stopping) return;
      task = std::move(shared->tasks.front());
      shared->tasks.pop_front();
    }
    run_guarded(task);
  }
}

void blocking_loop(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    BlockingJob job;
    {
      std::unique_lock lock(shared->mutex);
      shared->blocking_ready.wait(lock, [&] { return shared->stopping || !shared->blocking.empty(); });
      if (shared->stopping) return;
      job = std::move(shared->blocking.front());
      shared->blocking.pop_front();
      --shared->idle_blocking;
    }
    run_guarded(job.run);
    job = {};
    std::lock_guard lock(shared->mutex);
    ++shared->idle_blocking;
  }
}

}  // namespace

struct TaskRuntime::Pools {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

TaskRuntime::TaskRuntime(std::size_t workers, std::size_t max_blocking) : pools_(std::make_unique<Pools>()) {
  const auto& shared = pools_->shared;
  shared->max_blocking = std::max<std::size_t>(max_blocking, 1);
  const std::size_t count = std::max<std::size_t>(workers, 1);
  std::lock_guard lock(shared->mutex);
  for (std::size_t i = 0; i < count; ++i) shared->threads.emplace_back([shared] { worker_loop(shared); });
}

TaskRuntime::~TaskRuntime() {
  const auto& shared = pools_->shared;
  std::deque<std::function<void()>> dropped_tasks;
  std::deque<BlockingJob> abandoned;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(shared->mutex);
    shared->stopping = true;
    dropped_tasks.swap(shared->tasks);
    abandoned.swap(shared->blocking);
    threads.swap(shared->threads);
  }
  shared->work_ready.notify_all();
  shared->blocking_ready.notify_all();
  // Whoever waits for a queued body learns now that it did not finish; a
  // worker blocked in run_blocking is released by this before the join.
  for (auto& job : abandoned) run_guarded(job.abandon);
  abandoned.clear();
  dropped_tasks.clear();
  const auto self = std::this_thread::get_id();
  for (auto& thread : threads) {
    if (thread.get_id() == self) {
      thread.detach();  // dropped from one of its own tasks: it ends on its own
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

void TaskRuntime::spawn(std::function<void()> task) {
  // A copy: the runtime may be dropped while this call is still on its way out.
  const std::shared_ptr<Shared> shared = pools_->shared;
  bool queued = false;
  {
    std::lock_guard lock(shared->mutex);
    if (!shared->stopping) {
      shared->tasks.push_back(std::move(task));
      queued = true;
    }
  }
  if (queued) shared->work_ready.notify_one();
  // A task that came after the shut-down is dropped on return, outside the lock.
}

void TaskRuntime::spawn_blocking(std::function<void()> task, std::function<void()> on_abandon) {
  // A copy: the runtime may be dropped while this call is still on its way out.
  const std::shared_ptr<Shared> shared = pools_->shared;
  BlockingJob job{std::move(task), std::move(on_abandon)};
  bool queued = false;
  {
    std::lock_guard lock(shared->mutex);
    if (!shared->stopping) {
      if (shared->idle_blocking <= shared->blocking.size() && shared->blocking_threads < shared->max_blocking) {
        try {
          shared->threads.emplace_back([shared] { blocking_loop(shared); });
          ++shared->blocking_threads;
          ++shared->idle_blocking;
        } catch (const std::system_error&) {
          // No new thread: the job waits for one of the existing ones.
        }
      }
      if (shared->blocking_threads > 0) {
        shared->blocking.push_back(std::move(job));
        queued = true;
      }
    }
  }
  if (queued) {
    shared->blocking_ready.notify_one();
    return;
  }
  run_guarded(job.abandon);
}

}  // namespace desk
