// The task runtime: task commands on a small worker pool, their blocking work
// on a separate pool for blocking work.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace desk {

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t workers = 4, std::size_t max_blocking = 64);
  ~TaskRuntime();  // abandons queued work: whoever waits for it learns it did not finish
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs the task on a worker. Nothing waits for it; an exception it throws
  // is swallowed there.
  void spawn(std::function<void()> task);

  // Runs the body on the blocking pool and waits for it. Empty when the body
  // did not finish: it threw, or it was abandoned before it ran.
  template <class T>
  [[nodiscard]] std::optional<T> run_blocking(std::function<T()> body) {
    auto result = std::make_shared<std::promise<std::optional<T>>>();
    auto future = result->get_future();
    auto task = [result, body = std::move(body)]() mutable {
      try {
        result->set_value(body());
      } catch (...) {
        result->set_value(std::nullopt);
      }
    };
    auto abandoned = [result] { result->set_value(std::nullopt); };
    spawn_blocking(std::move(task), std::move(abandoned));
    return future.get();
  }

 private:
  void spawn_blocking(std::function<void()> task, std::function<void()> on_abandon);
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace desk
