#include "gtk/ui_dispatcher.hpp"

#include <exception>
#include <utility>

namespace desk::gtk {

namespace {

// Work handed to the UI thread must not throw into GLib's dispatch.
void run_guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
  }
}


}  // namespace

void Completion::finish(Status outcome) {
  std::lock_guard lock(mutex_);
  if (outcome_) return;
  outcome_ = std::move(outcome);
  done_cv_.notify_all();
}

Status Completion::wait() {
  std::unique_lock lock(mutex_);
  done_cv_.wait(lock, [&] { return outcome_.has_value(); });
  return *outcome_;
}

bool Completion::finished() {
  std::lock_guard lock(mutex_);
  return outcome_.has_value();
}

std::shared_ptr<UiDispatcher> UiDispatcher::create(GMainContext* context) {
  return std::shared_ptr<UiDispatcher>(new UiDispatcher(context));
}

UiDispatcher::UiDispatcher(GMainContext* context)
    : context_(g_main_context_ref(context)), ui_thread_(std::this_thread::get_id()) {}

UiDispatcher::~UiDispatcher() { g_main_context_unref(context_); }

bool UiDispatcher::run_and_wait(std::function<void()> fn) {
  if (is_ui_thread()) {
    run_guarded(fn);
    return true;
  }
  auto waiter = std::make_shared<Waiter>();
  if (!enqueue(Task{std::move(fn), waiter})) return false;
  std::unique_lock lock(waiter->mutex);
  waiter->done_cv.wait(lock, [&] { return waiter->done; });
  return waiter->ran;
}

bool UiDispatcher::post(std::function<void()> fn) {
  if (is_ui_thread()) {
    if (is_shut_down()) return false;
    run_guarded(fn);
    return true;
  }
  return enqueue(Task{std::move(fn), nullptr});
}

bool UiDispatcher::enqueue(Task task) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return false;
    queue_.push_back(std::move(task));
    schedule = !drain_scheduled_;
    drain_scheduled_ = true;
  }
  if (schedule) {
    // An idle source of our own rather than g_main_context_invoke: that one
    // may run the function on the calling thread when nobody holds the
    // context, and GTK must only ever be touched from the UI thread.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    auto* keep = new std::shared_ptr<UiDispatcher>(shared_from_this());
    g_source_set_callback(source, &UiDispatcher::drain, keep,
                          [](gpointer data) { delete static_cast<std::shared_ptr<UiDispatcher>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }
  return true;
}

gboolean UiDispatcher::drain(gpointer self) {
  (*static_cast<std::shared_ptr<UiDispatcher>*>(self))->run_queued();
  return G_SOURCE_REMOVE;
}

void UiDispatcher::run_queued() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    drain_scheduled_ = false;
    if (shut_down_) return;
    batch.swap(queue_);
  }
  for (Task& task : batch) {
    run_guarded(task.fn);
    if (task.waiter) {
      std::lock_guard lock(task.waiter->mutex);
      task.waiter->done = true;
      task.waiter->ran = true;
      task.waiter->done_cv.notify_all();
    }
  }
}

std::shared_ptr<Completion> UiDispatcher::new_completion() {
  auto completion = std::make_shared<Completion>();
  bool ended = false;
  {
    std::lock_guard lock(mutex_);
    ended = shut_down_;
    if (!ended) {
      std::erase_if(completions_, [](const std::weak_ptr<Completion>& c) { return c.expired(); });
      completions_.push_back(completion);
    }
  }
  if (ended) completion->finish(fail(LOOP_ENDED_TEXT));
  return completion;
}

void UiDispatcher::shut_down() {
  std::deque<Task> refused;
  std::vector<std::weak_ptr<Completion>> unfinished;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    refused.swap(queue_);
    unfinished.swap(completions_);
  }
  for (const auto& weak : unfinished)
    if (auto completion = weak.lock()) completion->finish(fail(LOOP_ENDED_TEXT));
  for (Task& task : refused) {
    if (!task.waiter) continue;
    std::lock_guard lock(task.waiter->mutex);
    task.waiter->done = true;
    task.waiter->done_cv.notify_all();
  }
}

bool UiDispatcher::is_shut_down() const {
  std::lock_guard lock(mutex_);
  return shut_down_;
}

}  // namespace desk::gtk
