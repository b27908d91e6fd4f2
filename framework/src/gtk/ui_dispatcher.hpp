// The way onto the UI thread: work from other threads is queued to the GLib
// main context that the UI thread iterates; once the event loop has ended,
// queued and later work is refused instead of waiting for a loop that will
// never come back.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/result.hpp"

namespace desk::gtk {

// The outcome of work that finishes later on the UI thread (a callback of
// WebKit), for a thread that waits for it.
class Completion {
 public:
  void finish(Status outcome);
  // Waits until finished, or until the event loop ends without finishing it.
  [[nodiscard]] Status wait();
  [[nodiscard]] bool finished();

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  std::optional<Status> outcome_;
};

class UiDispatcher : public std::enable_shared_from_this<UiDispatcher> {
 public:
  // The calling thread becomes the UI thread.
  [[nodiscard]] static std::shared_ptr<UiDispatcher> create(GMainContext* context);
  UiDispatcher(const UiDispatcher&) = delete;
  UiDispatcher& operator=(const UiDispatcher&) = delete;
  ~UiDispatcher();

  [[nodiscard]] bool is_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  // Runs fn on the UI thread and waits for it (inline when already there).
  // False when fn did not run because the event loop is gone.
  bool run_and_wait(std::function<void()> fn);

  // Queues fn for the UI thread without waiting (inline when already there).
  // False when the event loop is gone; fn is then dropped on this thread.
  bool post(std::function<void()> fn);

  // A completion that fails by itself when the event loop ends first.
  [[nodiscard]] std::shared_ptr<Completion> new_completion();

  // Called on the UI thread once the event loop has ended: queued work is
  // refused and its waiters wake up, unfinished completions fail.
  void shut_down();
  [[nodiscard]] bool is_shut_down() const;

 private:
  struct Waiter {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool ran = false;
  };
  struct Task {
    std::function<void()> fn;
    std::shared_ptr<Waiter> waiter;  // empty for posted work
  };

  explicit UiDispatcher(GMainContext* context);
  bool enqueue(Task task);
  static gboolean drain(gpointer self);
  void run_queued();

  GMainContext* context_;
  std::thread::id ui_thread_;
  mutable std::mutex mutex_;
  std::deque<Task> queue_;
  bool drain_scheduled_ = false;
  bool shut_down_ = false;
  std::vector<std::weak_ptr<Completion>> completions_;
};

// The failure of work that could not reach the UI thread.
inline constexpr const char* LOOP_ENDED_TEXT = "the event loop has ended";

}  // namespace desk::gtk
